// Operator page: scans go to the station's backend over one WebSocket, the cart comes back as JSON.
"use strict";

const WEBSOCKET_URL = "ws://127.0.0.1:3030/ws";

const errorBar = document.getElementById("error-bar");
const sheetLinkBar = document.getElementById("sheet-link-bar");
const barcodeInput = document.getElementById("barcode-input");
const submitButton = document.getElementById("submit-button");
const refreshButton = document.getElementById("refresh-button");
const sheetButton = document.getElementById("print-barcode-sheet-button");
const cartBody = document.querySelector("#cart-items table tbody");

let socket = null;

function showError(text) {
    errorBar.textContent = text;
    errorBar.style.display = "block";
}

// The scan field and the submit button are always enabled or disabled together.
function setScanEnabled(enabled) {
    barcodeInput.disabled = !enabled;
    submitButton.disabled = !enabled;
}

function focusScanField() {
    barcodeInput.focus();
}

// "84-1008EA, EA ,2x" -> "add_item,84-1008EA,EA,2"; null when the scan holds nothing.
// The quantity is read from the leading digits of the third field and defaults to 1.
function buildAddItemRequest(scan) {
    const compact = scan.replace(/\s/g, "");
    if (compact === "") {
        return null;
    }
    const fields = compact.split(",");
    const code = fields[0];
    const unit = fields[1];
    const quantity = fields.length > 2 && fields[2] !== "" ? parseInt(fields[2], 10) : 1;
    return `add_item,${code},${unit},${quantity}`;
}

function formatPrice(value) {
    if (typeof value !== "number") {
        throw new TypeError(`price is not a number: ${JSON.stringify(value)}`);
    }
    return "$" + value.toFixed(2);
}

function appendCell(row, text) {
    const cell = document.createElement("td");
    // Store texts are shown as text, never as markup.
    cell.textContent = String(text);
    row.appendChild(cell);
}

// Replaces the table body with the cart's items; throws when the reply is not a cart.
function showCart(replyText) {
    const cart = JSON.parse(replyText);
    if (cart === null || typeof cart !== "object" || !Array.isArray(cart.items)) {
        throw new TypeError("reply has no items array");
    }
    cartBody.replaceChildren();
    for (const item of cart.items) {
        const row = document.createElement("tr");
        appendCell(row, item.product_code);
        appendCell(row, item.name);
        appendCell(row, item.manufacturer);
        appendCell(row, item.unit);
        appendCell(row, item.quantity);
        appendCell(row, formatPrice(item.unit_price));
        appendCell(row, formatPrice(item.total_price));
        cartBody.appendChild(row);
    }
    barcodeInput.value = "";
}

// When the browser blocks the new tab, the sheet is offered as a link the operator can click.
function showSheetLink(url) {
    const link = document.createElement("a");
    link.href = url;
    link.target = "_blank";
    link.textContent = url;
    sheetLinkBar.replaceChildren("The browser blocked the new tab. Open the barcode sheet: ", link);
    sheetLinkBar.style.display = "block";
}

function openSheet(replyText) {
    const url = "/barcodes/" + replyText;
    let tab = null;
    try {
        tab = window.open(url, "_blank");
    } catch (error) {
        console.log("Could not open the barcode sheet tab:", error);
    }
    if (tab) {
        sheetLinkBar.style.display = "none";
    } else {
        showSheetLink(url);
    }
}

// Replies by which the backend turns down an addition.
function isAddItemFailure(text) {
    return text === "Invalid add_item message format" ||
        text === "Invalid quantity" ||
        text.startsWith("Failed to submit form:");
}

function handleReply(text) {
    if (text.startsWith("Error: ")) {
        showError(text);
        return;
    }
    if (text.includes("barcodes_")) {
        openSheet(text);
        return;
    }
    let parseFailure;
    try {
        showCart(text);
        return;
    } catch (error) {
        parseFailure = error;
    }
    if (text.startsWith("Successfully added item:")) {
        socket.send("get_cart");
        setScanEnabled(true);
        focusScanField();
        return;
    }
    if (isAddItemFailure(text)) {
        // Let the operator see why and scan on without reloading.
        showError(text);
        setScanEnabled(true);
        focusScanField();
        return;
    }
    console.log("Failed to parse message:", parseFailure);
}

function submitScan() {
    const request = buildAddItemRequest(barcodeInput.value);
    if (request === null) {
        return;
    }
    // A send before the connection is open throws here, leaving the controls enabled.
    socket.send(request);
    setScanEnabled(false);
}

function requestSheet() {
    const lines = [];
    for (const row of cartBody.rows) {
        const cells = row.cells;
        lines.push(`${cells[0].textContent},${cells[3].textContent},${cells[4].textContent}`);
    }
    if (lines.length === 0) {
        alert("No items in the cart to create barcodes for.");
        return;
    }
    const request = "create_barcodes_from_cart," + lines.join(",");
    console.log(request);
    socket.send(request);
}

function connect() {
    console.log("WebSocket URL: " + WEBSOCKET_URL);
    socket = new WebSocket(WEBSOCKET_URL);
    socket.onopen = () => {
        console.log("Connection open!");
        socket.send("get_cart");
    };
    socket.onerror = (error) => {
        console.log("WebSocket Error: ", error);
    };
    socket.onmessage = (event) => {
        if (typeof event.data !== "string") {
            return;
        }
        console.log("Message from server: " + event.data);
        handleReply(event.data);
    };
}

submitButton.addEventListener("click", submitScan);
refreshButton.addEventListener("click", () => socket.send("get_cart"));
sheetButton.addEventListener("click", requestSheet);

barcodeInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
        event.preventDefault();
        submitButton.click();
    }
});

// Scanner keystrokes must always land in the scan field.
window.addEventListener("focus", focusScanField);
document.addEventListener("click", focusScanField);
document.addEventListener("keydown", (event) => {
    if (event.key !== "F5") {
        focusScanField();
    }
}, true);

if ("WebSocket" in window) {
    connect();
} else {
    alert("Your browser does not support WebSockets.");
}
focusScanField();
