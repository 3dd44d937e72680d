// The scanner check: what a keyboard-wedge scanner really types into the browser (every keystroke,
// every character with its code point, the line ending, the group separator) and how the station
// reads it (read_scan, which adds nothing), with plain hints for the usual set-up faults.
"use strict";

// A scanner types a whole scan within a few hundred milliseconds; this long a pause means it
// has finished without sending Enter.
const QUIET_MS = 1500;
const GS = "\x1d";

const connectionBar = document.getElementById("connection-bar");
const input = document.getElementById("scan-input");
const againButton = document.getElementById("scan-again");
const stateLine = document.getElementById("scan-state");
const result = document.getElementById("result");
const hintList = document.getElementById("hints");
const lineEndingText = document.getElementById("line-ending");
const separatorText = document.getElementById("separator");
const readingText = document.getElementById("reading");
const readingTable = document.getElementById("reading-fields");
const readingRows = document.getElementById("reading-rows");
const charRows = document.getElementById("char-rows");
const keystrokeSummary = document.getElementById("keystroke-summary");
const keystrokeRows = document.getElementById("keystroke-rows");


// The scan being checked. id tells a late reply of an earlier scan from the current one's.
let scan = newScan(0);

function newScan(id) {
    return { id, keys: [], ctrlBracket: false, finished: false, ending: "", text: "", reading: null, quietTimer: null };
}

// ---------------------------------------------------------------------------
// The station

async function askStation() {
    const asked = scan;
    stateLine.textContent = "Asking the station how it reads the scan…";
    let reply;
    try {
        reply = await station.request("read_scan," + asked.text);
    } catch (error) {
        if (asked === scan) {
            stateLine.textContent = "Not connected to the station: the reading follows once it is.";
        }
        return;
    }
    if (asked !== scan) {
        return;
    }
    const prefix = "scan_reading,";
    if (!reply.startsWith(prefix)) {
        stateLine.textContent = "The station answered: " + reply;
        return;
    }
    try {
        asked.reading = JSON.parse(reply.substring(prefix.length));
    } catch (error) {
        stateLine.textContent = "The station's reading could not be read: " + error.message;
        return;
    }
    stateLine.textContent = "Checked. Scan again to check another barcode.";
    showResult();
    document.body.dataset.checked = String(asked.id);
}

// ---------------------------------------------------------------------------
// What the text holds

const C0_NAMES = ["NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF", "VT", "FF", "CR",
    "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS",
    "RS", "US"];

// A character as it can be seen: control characters by their pictures and names, blanks by name.
// special: a character no product line holds, worth a second look.
function visible(ch) {
    const cp = ch.codePointAt(0);
    if (cp < 0x20) {
        return { shown: String.fromCodePoint(0x2400 + cp) + " " + C0_NAMES[cp], special: true };
    }
    if (cp === 0x20) {
        return { shown: "\u2420", special: false };
    }
    if (cp === 0x7f) {
        return { shown: "\u2421 DEL", special: true };
    }
    if (cp >= 0x80 && cp < 0xa0) {
        return { shown: "C1 control", special: true };
    }
    if (cp === 0xa0) {
        return { shown: "NBSP (no-break space)", special: true };
    }
    return { shown: ch, special: cp > 0x7e };
}

function hex(cp) {
    return "U+" + cp.toString(16).toUpperCase().padStart(4, "0");
}

// Characters that a barcode label here does not hold, but that a scanner typing with another
// keyboard layout than Windows' produces ('-' as "ß" or "'", '+' as "´", '&' as "^" ...).
const LAYOUT_SIGNS = ["ß", "´", "^", "`", "¨", "§", "°", "'"];

function layoutSuspects(text, reading) {
    const substitute = reading && reading.gs_substitute;
    return LAYOUT_SIGNS.filter((sign) => {
        if (!text.includes(sign) || sign === substitute) {
            return false;
        }
        // A GS1 lot or serial may hold an apostrophe of its own.
        return !(sign === "'" && reading && reading.reading === "barcode");
    });
}

function isGs1(text, reading) {
    if (reading && reading.reading === "barcode") {
        return reading.barcode && reading.barcode.scheme === "gs1";
    }
    if (reading && reading.reading === "unreadable") {
        return /^GS1:/.test(reading.reason || "");
    }
    return /^\](C1|e0|d2|Q3|J1)/.test(text);
}

// How the group separator came through: "ctrl", "character", "substitute" or "none".
function separatorVia(current) {
    if (current.text.includes(GS)) {
        return current.ctrlBracket ? "ctrl" : "character";
    }
    const substitute = current.reading && current.reading.gs_substitute;
    if (substitute && isGs1(current.text, current.reading) && current.text.includes(substitute)) {
        return "substitute";
    }
    return "none";
}

function separatorDescription(via, current) {
    const count = [...current.text].filter((ch) => ch === GS).length;
    switch (via) {
    case "ctrl":
        return `Came as the Ctrl+] keystroke; the page turned it into GS (ASCII 29), ${count} in this scan`;
    case "character":
        return `Came as the character itself: GS (ASCII 29), ${count} in this scan`;
    case "substitute":
        return `Came as the substitute character "${current.reading.gs_substitute}" (the station's setting scanner.gs_substitute)`;
    default:
        return isGs1(current.text, current.reading) ? "None came through" : "None in this scan";
    }
}

// The GS1 engine's words for a field that took in the next one: too long, characters it may not
// hold, an AI that is no AI. (A wrong check digit or a date that does not exist is no separator's fault.)
const RUN_ON = /too long|non-digit|not a number|illegal|No known AI|Unrecognised AI|invalid to pair|Required AIs|duplicated|different values/i;

const SEPARATOR_FIX = "set the scanner to send the group separator (GS, as Ctrl+]), or a substitute character "
    + "that the station's setting scanner.gs_substitute names";

function hints(current) {
    const found = [];
    const reading = current.reading;
    const suspects = layoutSuspects(current.text, reading);
    if (suspects.length) {
        found.push(["layout", "The scanner and Windows use different keyboard layouts: set the scanner to the keyboard "
            + "layout of Windows (or use its keyboard-independent mode). The scan holds " + suspects.join(" ")
            + ", which the labels do not."]);
    }
    if (current.ending === "none") {
        found.push(["enter", "No Enter came after the scan. Set the scanner to send Enter after each scan."]);
    } else if (current.ending === "Tab") {
        found.push(["enter", "The scanner sent Tab after the scan, not Enter. Set the scanner to send Enter after each scan."]);
    }
    if (reading && separatorVia(current) === "none") {
        if (reading.reading === "unreadable" && isGs1(current.text, reading) && RUN_ON.test(reading.reason || "")) {
            found.push(["separator", "The group separator did not come through: the scanner sent nothing between the "
                + "barcode's fields, so a field ran into the next and the station cannot read it. To fix it, "
                + SEPARATOR_FIX + "."]);
        } else if (reading.reading === "barcode" && isGs1(current.text, reading)
                   && /^(\][A-Za-z0-9]{2})?\d/.test(current.text) && (reading.barcode.lot || reading.barcode.serial)) {
            // Without a separator only the last variable-length field can end right: compare it with the label.
            found.push(["separator", "No group separator came through. The lot or serial above is right only if it is "
                + "the barcode's last field; if it runs on into the next field of the label, the group separator "
                + "did not come through: " + SEPARATOR_FIX + "."]);
        }
    }
    return found;
}

// ---------------------------------------------------------------------------
// Showing it

function row(body, cells, attributes = {}) {
    const tr = document.createElement("tr");
    for (const [className, text] of cells) {
        const td = document.createElement("td");
        td.className = className;
        td.textContent = text === null || text === undefined ? "" : String(text);
        tr.appendChild(td);
    }
    Object.assign(tr.dataset, attributes);
    body.appendChild(tr);
}

function showCharacters(text) {
    charRows.replaceChildren();
    let index = 0;
    for (const ch of text) {
        const cp = ch.codePointAt(0);
        const { shown, special } = visible(ch);
        row(charRows, [["index", ++index], ["char", shown], ["hex", hex(cp)], ["decimal", cp]],
            special ? { special: "true" } : {});
    }
}

function showKeystrokes(keys) {
    keystrokeRows.replaceChildren();
    const mark = (on) => (on ? "yes" : "");
    for (const k of keys) {
        row(keystrokeRows, [["key", k.key], ["code", k.code], ["ctrl", mark(k.ctrl)], ["alt", mark(k.alt)],
            ["shift", mark(k.shift)]]);
    }
    keystrokeSummary.textContent = `Keystrokes (${keys.length})`;
}

const ENDINGS = { Enter: "Enter", Tab: "Tab", none: "None (the scan ended with a pause)" };

function linkText(link) {
    if (!link) {
        return "Not linked yet: the scanning page asks which product it is";
    }
    return `To ${link.product_code}, unit ${link.unit}, quantity ${link.quantity}`;
}

function showReading(reading) {
    readingRows.replaceChildren();
    const fields = [];
    let summary;
    switch (reading.reading) {
    case "line":
        summary = "A product line";
        fields.push(["Product code", reading.line.code], ["Unit", reading.line.unit], ["Quantity", reading.line.quantity]);
        break;
    case "barcode": {
        const b = reading.barcode || {};
        summary = b.scheme === "hibc" ? "An HIBC barcode" : "A GS1 barcode";
        fields.push(["Key", b.key]);
        fields.push(b.scheme === "hibc" ? ["Product", b.product] : ["GTIN", b.gtin]);
        for (const [label, name] of [["Lot", "lot"], ["Expiry", "expiry"], ["Serial", "serial"], ["Quantity", "quantity"]]) {
            if (b[name] !== undefined) {
                fields.push([label, b[name]]);
            }
        }
        fields.push(["Linked", linkText(reading.link)]);
        break;
    }
    case "unreadable":
        summary = "An unreadable barcode: " + reading.reason;
        break;
    case "refused":
        summary = "Neither a barcode nor a product line: " + reading.reason;
        break;
    default:
        summary = "Nothing: the scan holds only blanks";
    }
    readingText.textContent = summary;
    readingText.dataset.reading = reading.reading;
    for (const [label, value] of fields) {
        row(readingRows, [["label", label], ["value", value]], { field: label });
    }
    readingTable.hidden = fields.length === 0;
}

function showResult() {
    const current = scan;
    result.hidden = false;
    lineEndingText.textContent = ENDINGS[current.ending] || current.ending;
    lineEndingText.dataset.ending = current.ending;
    const via = separatorVia(current);
    separatorText.dataset.via = via;
    separatorText.textContent = separatorDescription(via, current);
    showCharacters(current.text);
    showKeystrokes(current.keys);
    if (current.reading) {
        showReading(current.reading);
    } else {
        readingText.textContent = "…";
        delete readingText.dataset.reading;
        readingTable.hidden = true;
    }
    hintList.replaceChildren(...hints(current).map(([name, text]) => {
        const item = document.createElement("li");
        item.dataset.hint = name;
        item.textContent = text;
        return item;
    }));
}

// ---------------------------------------------------------------------------
// Taking the scan

function finish(ending) {
    clearTimeout(scan.quietTimer);
    if (scan.finished || input.value === "") {
        return;
    }
    scan.finished = true;
    scan.ending = ending;
    scan.text = input.value;
    showResult();
    document.body.dataset.finished = String(scan.id);
    if (station.connected) {
        askStation();
    } else {
        stateLine.textContent = "Not connected to the station: the reading follows once it is.";
    }
}

function waitForQuiet() {
    clearTimeout(scan.quietTimer);
    scan.quietTimer = setTimeout(() => finish("none"), QUIET_MS);
}

function reset() {
    clearTimeout(scan.quietTimer);
    scan = newScan(scan.id + 1);
    input.value = "";
    result.hidden = true;
    stateLine.textContent = "Waiting for a scan…";
    delete document.body.dataset.finished;
    delete document.body.dataset.checked;
}

const MODIFIERS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock"]);

input.addEventListener("keydown", (event) => {
    if (scan.finished) {
        // The next scan starts with its first character; Enter or a shortcut leaves the result.
        if (event.key.length !== 1 || event.ctrlKey || event.metaKey) {
            if (event.key === "Enter" || event.key === "Tab") {
                event.preventDefault();
            }
            return;
        }
        reset();
    }
    scan.keys.push({ key: event.key, code: event.code, ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey });
    if (event.key === "Enter" || event.key === "Tab") {
        event.preventDefault();
        finish(event.key);
        return;
    }
    // Ctrl+] is how a scanner types GS on a keyboard; the browser types nothing for it. (AltGr
    // arrives as Ctrl+Alt: that is a "]" typed on a layout that needs AltGr for it.)
    if (event.ctrlKey && !event.altKey && (event.key === "]" || event.code === "BracketRight")) {
        event.preventDefault();
        input.setRangeText(GS, input.selectionStart, input.selectionEnd, "end");
        scan.ctrlBracket = true;
    }
    if (!MODIFIERS.has(event.key)) {
        waitForQuiet();
    }
});

// Text that comes without keystrokes (pasted, or from an input method) also ends with a pause.
input.addEventListener("input", () => {
    if (!scan.finished) {
        waitForQuiet();
    }
});

againButton.addEventListener("click", () => {
    reset();
    input.focus();
});

// Scanner keystrokes must land in the field, wherever the buyer clicked before.
// Only typed characters move the focus: Tab and Enter keep working on the page's controls.
document.addEventListener("keydown", (event) => {
    if (document.activeElement !== input && event.key.length === 1 && event.key !== " " && !event.ctrlKey && !event.metaKey) {
        input.focus();
    }
}, true);

const station = openStationSocket({
    bar: connectionBar,
    // A scan finished while the station was away is read once it is back.
    onOpen: () => {
        if (scan.finished && !scan.reading) {
            askStation();
        }
    },
});
input.focus();
