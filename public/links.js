// The linked barcodes page: every link from a manufacturer's barcode key to a store line, with
// editing, removal, the CSV export and the CSV import, all through the station's WebSocket.
"use strict";


const connectionBar = document.getElementById("connection-bar");
const messageBox = document.getElementById("message");
const messageText = document.getElementById("message-text");
const refusedList = document.getElementById("refused-rows");
const rowsBody = document.getElementById("links-rows");
const emptyNote = document.getElementById("links-empty");
const importButton = document.getElementById("import-button");
const importFile = document.getElementById("import-file");

let loads = 0;


// kind: "ok", "fail" or "" (neutral); rows: the reasons of a refused import, one item each.
function showMessage(text, kind, rows = []) {
    messageText.textContent = text;
    messageBox.dataset.kind = kind;
    messageBox.hidden = !text;
    refusedList.replaceChildren(...rows.map((row) => {
        const item = document.createElement("li");
        item.textContent = row;
        return item;
    }));
    refusedList.hidden = rows.length === 0;
}

function cell(row, text, className) {
    const td = document.createElement("td");
    td.textContent = text === null || text === undefined ? "" : String(text);
    if (className) {
        td.className = className;
    }
    row.appendChild(td);
    return td;
}

function button(label, onClick) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "tool-button";
    b.textContent = label;
    b.addEventListener("click", onClick);
    return b;
}

// "2026-12-17T20:51:13+01:00" -> "2026-12-17 20:51:13", the station's local time.
function shownTime(iso) {
    return typeof iso === "string" && iso.length >= 19 ? iso.substring(0, 10) + " " + iso.substring(11, 19) : iso;
}

function describedProduct(barcode) {
    if (!barcode) {
        return "";
    }
    return barcode.scheme === "hibc" ? (barcode.product || "") : (barcode.gtin || "");
}

function renderRow(link) {
    const row = document.createElement("tr");
    row.dataset.key = link.key;
    const barcode = link.barcode && typeof link.barcode === "object" ? link.barcode : null;
    cell(row, link.key, "key");
    cell(row, describedProduct(barcode), "product");
    cell(row, barcode ? barcode.lot : "", "lot");
    cell(row, barcode ? barcode.expiry : "", "expiry");
    cell(row, link.product_code, "code");
    cell(row, link.unit, "unit");
    cell(row, link.quantity, "quantity");
    cell(row, shownTime(link.linked), "linked");
    const actions = cell(row, "", "actions");
    actions.append(button("Edit", () => startEdit(row, link)), button("Remove", () => removeLink(link.key)));
    return row;
}

function render(links) {
    rowsBody.replaceChildren(...links.map(renderRow));
    emptyNote.hidden = links.length !== 0;
    loads++;
    document.body.dataset.loaded = String(loads);
}

async function loadLinks() {
    let reply;
    try {
        reply = await station.request("get_links");
    } catch (error) {
        showMessage(error.message, "fail");
        return;
    }
    if (!reply.startsWith("links,")) {
        showMessage(reply, "fail");
        return;
    }
    try {
        render(JSON.parse(reply.substring("links,".length)));
    } catch (error) {
        showMessage("The station's list of links could not be read: " + error.message, "fail");
    }
}

function field(value, label, type = "text") {
    const input = document.createElement("input");
    input.type = type;
    input.value = String(value);
    input.setAttribute("aria-label", label);
    if (type === "number") {
        input.min = "1";
        input.step = "1";
    }
    return input;
}

function startEdit(row, link) {
    const code = field(link.product_code, "Product code");
    const unit = field(link.unit, "Unit");
    const quantity = field(link.quantity, "Quantity", "number");
    row.querySelector("td.code").replaceChildren(code);
    row.querySelector("td.unit").replaceChildren(unit);
    row.querySelector("td.quantity").replaceChildren(quantity);
    const save = button("Save", () => saveEdit(link.key, code.value, unit.value, quantity.value));
    row.querySelector("td.actions").replaceChildren(save, button("Cancel", loadLinks));
    row.dataset.editing = "true";
    for (const input of [code, unit, quantity]) {
        input.addEventListener("keydown", (event) => {
            if (event.key === "Enter") {
                save.click();
            } else if (event.key === "Escape") {
                loadLinks();
            }
        });
    }
    code.focus();
}

async function saveEdit(key, code, unit, quantity) {
    code = code.trim();
    unit = unit.trim();
    quantity = quantity.trim();
    // A comma would split the request's fields differently.
    if (code.includes(",") || unit.includes(",")) {
        showMessage("A product code or unit cannot hold a comma.", "fail");
        return;
    }
    if (!/^[0-9]+$/.test(quantity)) {
        showMessage("The quantity must be a whole number.", "fail");
        return;
    }
    await change(`link_barcode,${key},${code},${unit},${quantity}`, "Linked barcode ");
}

async function removeLink(key) {
    if (!window.confirm(`Remove the link of barcode ${key}? Its scans will ask for a product again.`)) {
        return;
    }
    await change(`unlink_barcode,${key}`, "Removed the link of barcode ");
}

// Sends a change, shows its reply and reads the list again (also after a refusal: the list may
// have changed from another page meanwhile).
async function change(text, okPrefix) {
    let reply;
    try {
        reply = await station.request(text);
    } catch (error) {
        showMessage(error.message, "fail");
        return;
    }
    showMessage(reply, reply.startsWith(okPrefix) ? "ok" : "fail");
    await loadLinks();
}

const REFUSED_PREFIX = "Import refused, nothing was changed: ";

async function importLinks(file) {
    let text;
    try {
        text = await file.text();
    } catch (error) {
        showMessage(`The file ${file.name} could not be read: ${error.message}`, "fail");
        return;
    }
    let reply;
    try {
        reply = await station.request("import_links," + text);
    } catch (error) {
        showMessage(error.message, "fail");
        return;
    }
    if (reply.startsWith(REFUSED_PREFIX)) {
        // "row 4: reason; row 5: reason; and 3 more": a reason may hold "; " itself.
        const rows = reply.substring(REFUSED_PREFIX.length).split(/; (?=row \d+: |and \d+ more$)/);
        showMessage(REFUSED_PREFIX.trimEnd(), "fail", rows);
    } else {
        showMessage(reply, reply.startsWith("Imported ") ? "ok" : "fail");
    }
    await loadLinks();
}

importButton.addEventListener("click", () => importFile.click());
importFile.addEventListener("change", () => {
    const file = importFile.files[0];
    // Cleared so that choosing the same file again (after fixing it) fires again.
    importFile.value = "";
    if (file) {
        importLinks(file);
    }
});

const station = openStationSocket({ bar: connectionBar, onOpen: loadLinks });
