// Operator page: scans go to the station's backend over one WebSocket, the cart comes back as JSON.
//
// A keyboard-wedge scanner types the next barcode whether or not the page is ready for it, so the scan
// field is never disabled: every scan goes into a queue and the queue sends one addition at a time
// (replies carry no request id; with one addition in flight its reply cannot be mistaken). The cart is
// read once when the queue has drained, since each cart read is a full page scrape at the store.
"use strict";

const WEBSOCKET_URL = "ws://127.0.0.1:3030/ws";
const RECONNECT_FIRST_MS = 500;
const RECONNECT_MAX_MS = 5000;
const SETTLED_ENTRIES_KEPT = 30;
const MUTE_KEY = "kestrion.muted";
const NOT_CHECKED = "not checked: compare with the cart";

const errorBar = document.getElementById("error-bar");
const sheetLinkBar = document.getElementById("sheet-link-bar");
const barcodeInput = document.getElementById("barcode-input");
const submitButton = document.getElementById("submit-button");
const refreshButton = document.getElementById("refresh-button");
const sheetButton = document.getElementById("print-barcode-sheet-button");
const cartBody = document.querySelector("#cart-items table tbody");
const scannerSection = document.querySelector(".scanner-section");
const scanLog = document.getElementById("scan-log");
const waitingCounter = document.getElementById("scan-waiting");
const connectionState = document.getElementById("connection-state");
const muteSwitch = document.getElementById("mute-switch");
const announcer = document.getElementById("scan-announcer");

let socket = null;
let connected = false;
let reconnectDelay = RECONNECT_FIRST_MS;
let reconnectTimer = null;
let everConnected = false;

// Scans in scan order; each is { text, request, state, reason, item }.
const scans = [];
let inFlight = null;
let cartReadDue = false;
// The preset example text is replaced by the first cart; anything the operator typed never is.
let scanFieldUntouched = true;

function showError(text) {
    errorBar.textContent = text;
    errorBar.style.display = "block";
}

function focusScanField() {
    barcodeInput.focus();
}

// ---------------------------------------------------------------------------
// Scan text

// "84-1008EA, EA ,2x" -> { request: "add_item,84-1008EA,EA,2" }; { refusal } for a scan that is not
// "code,unit" or "code,unit,quantity"; null when the scan holds nothing. The quantity is read from the
// leading digits of the third field and defaults to 1.
function parseScan(scan) {
    const compact = scan.replace(/\s/g, "");
    if (compact === "") {
        return null;
    }
    const fields = compact.split(",");
    if (fields.length < 2) {
        return { refusal: "no comma: a scan is code,unit or code,unit,quantity" };
    }
    if (fields.length > 3) {
        return { refusal: "more than three fields" };
    }
    const [code, unit, quantityText] = fields;
    if (code === "") {
        return { refusal: "empty product code" };
    }
    if (unit === "") {
        return { refusal: "empty unit" };
    }
    let quantity = 1;
    if (quantityText !== undefined && quantityText !== "") {
        if (!/^\d/.test(quantityText)) {
            return { refusal: "the quantity does not begin with a digit" };
        }
        quantity = parseInt(quantityText, 10);
    }
    return { request: `add_item,${code},${unit},${quantity}` };
}

// ---------------------------------------------------------------------------
// Feedback: tones, flash, screen-reader announcements

let audio = null;

function isMuted() {
    return muteSwitch.checked;
}

// Browsers let a page start sound only after the operator's first key press or click, so the
// context is made (or resumed) from those.
function wakeAudio() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) {
        return;
    }
    try {
        if (!audio) {
            audio = new Context();
        }
        if (audio.state === "suspended") {
            audio.resume();
        }
    } catch (error) {
        console.log("No sound:", error);
    }
}

function beep(frequency, start, duration, type) {
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.type = type;
    oscillator.frequency.value = frequency;
    // A short ramp in and out keeps the tone from clicking.
    gain.gain.setValueAtTime(0.0001, start);
    gain.gain.exponentialRampToValueAtTime(0.3, start + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + duration);
    oscillator.connect(gain);
    gain.connect(audio.destination);
    oscillator.start(start);
    oscillator.stop(start + duration + 0.02);
}

// A short high tone for an addition, a low double tone for a failure.
function playTone(ok) {
    if (isMuted()) {
        return;
    }
    wakeAudio();
    if (!audio) {
        return;
    }
    // A tone that cannot be played must never stop the queue.
    try {
        const now = audio.currentTime;
        if (ok) {
            beep(1320, now, 0.09, "sine");
        } else {
            beep(220, now, 0.14, "square");
            beep(220, now + 0.22, 0.14, "square");
        }
    } catch (error) {
        console.log("No sound:", error);
    }
}

function flash(ok) {
    const name = ok ? "flash-ok" : "flash-fail";
    scannerSection.classList.remove("flash-ok", "flash-fail");
    // Reading the layout restarts the animation when the same flash comes twice in a row.
    void scannerSection.offsetWidth;
    scannerSection.classList.add(name);
}

scannerSection.addEventListener("animationend", () => scannerSection.classList.remove("flash-ok", "flash-fail"));

function announce(text) {
    announcer.textContent = text;
}

muteSwitch.checked = localStorage.getItem(MUTE_KEY) === "1";
muteSwitch.addEventListener("change", () => {
    localStorage.setItem(MUTE_KEY, muteSwitch.checked ? "1" : "0");
});

// ---------------------------------------------------------------------------
// Scan log

const STATE_TEXT = {
    waiting: "waiting",
    sending: "sending",
    added: "added",
};

function renderEntry(entry) {
    const item = entry.item;
    item.className = `scan-entry is-${entry.state}`;
    item.dataset.state = entry.state;
    const stateText = entry.state === "failed" ? `failed: ${entry.reason}`
        : entry.state === "not-checked" ? NOT_CHECKED
            : STATE_TEXT[entry.state];
    item.querySelector(".scan-state").textContent = stateText;
    const sticky = entry.state === "failed" || entry.state === "not-checked";
    item.querySelector(".scan-dismiss").hidden = !sticky;
}

function addEntry(text, state) {
    const entry = { text, request: null, state, reason: "", item: document.createElement("li") };
    const label = document.createElement("span");
    label.className = "scan-text";
    label.textContent = text;
    const stateLabel = document.createElement("span");
    stateLabel.className = "scan-state";
    const dismiss = document.createElement("button");
    dismiss.type = "button";
    dismiss.className = "scan-dismiss";
    dismiss.textContent = "×";
    dismiss.setAttribute("aria-label", "Dismiss");
    dismiss.addEventListener("click", () => removeEntry(entry));
    entry.item.append(label, stateLabel, dismiss);
    renderEntry(entry);
    scanLog.prepend(entry.item);
    return entry;
}

function removeEntry(entry) {
    entry.item.remove();
    const index = scans.indexOf(entry);
    if (index >= 0) {
        scans.splice(index, 1);
    }
    updateCounter();
}

// Keeps the log short: old successes go, failures stay until the operator dismisses them.
function trimLog() {
    const added = scans.filter((entry) => entry.state === "added");
    for (const entry of added.slice(0, Math.max(0, added.length - SETTLED_ENTRIES_KEPT))) {
        removeEntry(entry);
    }
}

function updateCounter() {
    const waiting = scans.filter((entry) => entry.state === "waiting" || entry.state === "sending").length;
    waitingCounter.textContent = `${waiting} waiting`;
    waitingCounter.dataset.count = String(waiting);
}

function settle(entry, state, reason = "") {
    entry.state = state;
    entry.reason = reason;
    renderEntry(entry);
    const ok = state === "added";
    playTone(ok);
    flash(ok);
    announce(ok ? `Added ${entry.text}` : state === "failed" ? `Failed ${entry.text}: ${reason}`
        : `${entry.text} ${NOT_CHECKED}`);
    trimLog();
    updateCounter();
}

// ---------------------------------------------------------------------------
// Queue

function sendNext() {
    if (!connected || inFlight) {
        return;
    }
    const next = scans.find((entry) => entry.state === "waiting");
    if (next) {
        next.state = "sending";
        renderEntry(next);
        inFlight = next;
        socket.send(next.request);
        return;
    }
    if (cartReadDue) {
        cartReadDue = false;
        socket.send("get_cart");
    }
}

function submitScan() {
    const text = barcodeInput.value;
    const parsed = parseScan(text);
    if (parsed === null) {
        return;
    }
    barcodeInput.value = "";
    const shown = text.trim();
    if (parsed.refusal) {
        // Refused here: nothing reaches the station.
        const entry = addEntry(shown, "failed");
        scans.push(entry);
        settle(entry, "failed", parsed.refusal);
        return;
    }
    const entry = addEntry(shown, "waiting");
    entry.request = parsed.request;
    scans.push(entry);
    updateCounter();
    sendNext();
}

// The backend's answers to an addition (the add_item rows of its reply table).
function isAdditionReply(text) {
    return text.startsWith("Successfully added item:") ||
        text.startsWith("Failed to submit form:") ||
        text === "Invalid add_item message format" ||
        text === "Invalid quantity";
}

function finishAddition(text) {
    const entry = inFlight;
    inFlight = null;
    cartReadDue = true;
    if (text.startsWith("Successfully added item:")) {
        settle(entry, "added");
    } else {
        settle(entry, "failed", text);
        showError(text);
    }
    sendNext();
}

// ---------------------------------------------------------------------------
// Cart table and sheet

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
    if (scanFieldUntouched) {
        barcodeInput.value = "";
        scanFieldUntouched = false;
    }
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
    if (!connected) {
        showError("Not connected to the station: the barcode sheet was not requested.");
        return;
    }
    socket.send(request);
}

function refreshCart() {
    // While disconnected there is nobody to ask; the reconnect reads the cart anyway.
    if (connected) {
        socket.send("get_cart");
    }
}

// Replies to the administrator page's request; harmless here.
function isCredentialsReply(text) {
    return text.startsWith("Successfully created credentials for user:") || text === "State changed to Public";
}

function handleReply(text) {
    // An addition's answer is recognised first, so that no product code can make it look like
    // something else and stall the queue.
    if (inFlight && isAdditionReply(text)) {
        finishAddition(text);
        return;
    }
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
    console.log("Failed to parse message:", parseFailure);
    if (isCredentialsReply(text)) {
        return;
    }
    // Every other reply is a failure the operator must see ("Error scraping cart info: ...",
    // "Unknown message type", ...).
    showError(text);
}

// ---------------------------------------------------------------------------
// Scan journal state: the station says when its journal cannot be written (and when it can
// again); it is not a reply to any request.

const JOURNAL_PREFIX = "journal,";
const journalBar = document.getElementById("journal-bar");

function showJournalState(json) {
    let state;
    try {
        state = JSON.parse(json);
    } catch (error) {
        return;
    }
    journalBar.textContent = state.available ? "" : state.message;
    journalBar.hidden = Boolean(state.available);
}

// ---------------------------------------------------------------------------
// Connection

function showConnection(state) {
    connectionState.dataset.state = state;
    connectionState.textContent = state === "connected" ? "Connected"
        : state === "reconnecting" ? (everConnected ? "Reconnecting…" : "Connecting…")
            : "Offline";
}

function connect() {
    if (reconnectTimer !== null) {
        clearTimeout(reconnectTimer);
        reconnectTimer = null;
    }
    console.log("WebSocket URL: " + WEBSOCKET_URL);
    showConnection("reconnecting");
    const current = new WebSocket(WEBSOCKET_URL);
    socket = current;
    current.onopen = () => {
        console.log("Connection open!");
        connected = true;
        everConnected = true;
        reconnectDelay = RECONNECT_FIRST_MS;
        showConnection("connected");
        current.send("get_cart");
        sendNext();
    };
    current.onerror = (error) => {
        console.log("WebSocket Error: ", error);
    };
    current.onmessage = (event) => {
        if (typeof event.data !== "string") {
            return;
        }
        console.log("Message from server: " + event.data);
        if (event.data.startsWith(JOURNAL_PREFIX)) {
            showJournalState(event.data.substring(JOURNAL_PREFIX.length));
            return;
        }
        handleReply(event.data);
    };
    current.onclose = () => {
        if (socket !== current) {
            return;
        }
        connected = false;
        socket = null;
        if (inFlight) {
            // It may already be in the store's cart: sending it again could double the order.
            const entry = inFlight;
            inFlight = null;
            settle(entry, "not-checked");
        }
        cartReadDue = false;
        showConnection("offline");
        reconnectTimer = setTimeout(connect, reconnectDelay);
        reconnectDelay = Math.min(reconnectDelay * 2, RECONNECT_MAX_MS);
    };
}

// A window that comes back (laptop woken, operator returned) tries at once instead of waiting.
function reconnectNow() {
    if (socket === null && "WebSocket" in window) {
        connect();
    }
}

submitButton.addEventListener("click", submitScan);
refreshButton.addEventListener("click", refreshCart);
sheetButton.addEventListener("click", requestSheet);

barcodeInput.addEventListener("input", () => {
    scanFieldUntouched = false;
});
barcodeInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
        event.preventDefault();
        submitButton.click();
    }
});

// Scanner keystrokes must always land in the scan field.
window.addEventListener("focus", () => {
    focusScanField();
    reconnectNow();
});
document.addEventListener("click", () => {
    wakeAudio();
    focusScanField();
});
document.addEventListener("keydown", (event) => {
    wakeAudio();
    if (event.key !== "F5") {
        focusScanField();
    }
}, true);

updateCounter();
if ("WebSocket" in window) {
    connect();
} else {
    alert("Your browser does not support WebSockets.");
}
focusScanField();
