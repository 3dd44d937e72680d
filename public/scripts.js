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
const WAITING_KEY = "kestrion.waiting-scans";
const ADMIN_POLL_MS = 500;
const NOT_CHECKED = "not checked: compare with the cart";
// While scans wait for the store, the station is asked to try it at least this often.
const STORE_POLL_MS = 5000;
// The group separator between GS1 fields (ASCII 29), and how the scan field shows it.
const GS = "\x1d";
const GS_SHOWN = "\u241d";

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
const storeStateLabel = document.getElementById("store-state");
const storeRefused = document.getElementById("store-refused");
const storeRefusedText = document.getElementById("store-refused-text");
const changeAccountButton = document.getElementById("change-account-button");

let socket = null;
let connected = false;
let reconnectDelay = RECONNECT_FIRST_MS;
let reconnectTimer = null;
let everConnected = false;

// Scans in scan order; each is { text, request, state, reason, item }.
const scans = [];
let inFlight = null;
let cartReadDue = false;
// What the station says of the store: "ready", "connecting", "refused", or "unknown" before it
// has answered; scans go out only while it is ready.
let storeState = "unknown";

function showError(text) {
    errorBar.textContent = text;
    errorBar.style.display = "block";
}

function focusScanField() {
    // While a barcode is being linked, the scanner's next scan is the store item's QR code.
    if (typeof linkPanelOpen === "function" && linkPanelOpen()) {
        document.getElementById("link-input").focus();
        return;
    }
    barcodeInput.focus();
}

// ---------------------------------------------------------------------------
// Scan text

// "84-1008EA, EA ,2x" -> { code: "84-1008EA", unit: "EA", quantity: 2 }; { refusal } for a text that
// is not "code,unit" or "code,unit,quantity"; null when it holds nothing. The quantity is read from
// the leading digits of the third field and defaults to 1. The station reads scans by the same rule;
// the page uses it for the store line a barcode is linked to.
function parseLine(scan) {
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
        if (quantity === 0) {
            return { refusal: "the quantity is 0" };
        }
    }
    return { code, unit, quantity };
}

// Every scan goes to the station as typed: it tells a product line from a manufacturer's barcode.
function scanRequest(text) {
    return "scan," + text.split(GS_SHOWN).join(GS);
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
    unchecked: "no answer from the store: checking the cart",
    "not-in-cart": "not in the cart",
    unclear: "unclear: check the cart",
};

function renderEntry(entry) {
    const item = entry.item;
    item.className = `scan-entry is-${entry.state}`;
    item.dataset.state = entry.state;
    let stateText = entry.state === "failed" ? `failed: ${entry.reason}`
        : entry.state === "not-checked" ? NOT_CHECKED
            : STATE_TEXT[entry.state];
    // The quiet mark of a line the cart has shown, beside its state.
    const inCart = entry.state === "added" && Boolean(entry.inCart);
    item.classList.toggle("is-in-cart", inCart);
    item.querySelector(".scan-check").textContent = inCart ? "in cart" : "";
    const expired = entry.state === "added" && entry.barcode?.expired;
    if (expired) {
        stateText += `, expired ${entry.barcode.expiry}`;
    }
    item.classList.toggle("is-expired", Boolean(expired));
    item.querySelector(".scan-state").textContent = stateText;
    item.querySelector(".scan-details").textContent = barcodeDetails(entry.barcode);
    const sticky = ["failed", "not-checked", "not-in-cart", "unclear"].includes(entry.state) || expired;
    item.querySelector(".scan-dismiss").hidden = !sticky;
    // A line the cart does not hold may be sent again, by the operator only.
    item.querySelector(".scan-again").hidden = entry.state !== "not-in-cart";
}

// "lot A1 · expiry 2027-05-31 · serial 77" for a barcode scan; "" for a product line.
function barcodeDetails(barcode) {
    if (!barcode) {
        return "";
    }
    const parts = [];
    for (const [name, label] of [["lot", "lot"], ["expiry", "expiry"], ["serial", "serial"], ["quantity", "quantity"]]) {
        if (barcode[name] !== undefined && barcode[name] !== null) {
            parts.push(`${label} ${barcode[name]}`);
        }
    }
    return parts.join(" · ");
}

function addEntry(text, state) {
    const entry = { text, request: null, state, reason: "", barcode: null, item: document.createElement("li") };
    const label = document.createElement("span");
    label.className = "scan-text";
    label.textContent = text;
    const details = document.createElement("span");
    details.className = "scan-details";
    const stateLabel = document.createElement("span");
    stateLabel.className = "scan-state";
    const check = document.createElement("span");
    check.className = "scan-check";
    const dismiss = document.createElement("button");
    dismiss.type = "button";
    dismiss.className = "scan-dismiss";
    dismiss.textContent = "×";
    dismiss.setAttribute("aria-label", "Dismiss");
    dismiss.addEventListener("click", () => removeEntry(entry));
    const again = document.createElement("button");
    again.type = "button";
    again.className = "scan-again";
    again.textContent = "Send again";
    again.addEventListener("click", () => sendAgain(entry));
    entry.item.append(label, details, stateLabel, check, again, dismiss);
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
    if (state === "unchecked") {
        // Neither success nor failure yet: the cart check will tell.
        announce(`${entry.text}: ${STATE_TEXT.unchecked}`);
        updateCounter();
        return;
    }
    // Old stock in the operator's hand: the line is added, yet it sounds like a failure.
    const ok = state === "added" && !entry.barcode?.expired;
    playTone(ok);
    flash(ok);
    announce(ok ? `Added ${entry.text}` : state === "added" ? `Added ${entry.text}, expired ${entry.barcode.expiry}`
        : state === "failed" ? `Failed ${entry.text}: ${reason}`
        : `${entry.text} ${NOT_CHECKED}`);
    trimLog();
    updateCounter();
}

// The operator sends a line the cart does not hold once more: a new scan, first in the queue's
// order like any other.
function sendAgain(entry) {
    const request = entry.request;
    const text = entry.text;
    removeEntry(entry);
    const again = addEntry(text, "waiting");
    again.request = request;
    scans.push(again);
    updateCounter();
    saveWaiting();
    sendNext();
}

// ---------------------------------------------------------------------------
// Queue

function sendNext() {
    if (!connected || inFlight || !storeUsable()) {
        return;
    }
    const next = scans.find((entry) => entry.state === "waiting");
    if (next) {
        next.state = "sending";
        renderEntry(next);
        inFlight = next;
        saveWaiting();
        socket.send(next.request);
        return;
    }
    if (cartReadDue) {
        cartReadDue = false;
        socket.send("get_cart");
    }
}

function queueScan(shown) {
    const entry = addEntry(shown, "waiting");
    entry.request = scanRequest(shown);
    scans.push(entry);
    updateCounter();
    saveWaiting();
    sendNext();
}

function submitScan() {
    const shown = barcodeInput.value.trim();
    if (shown === "" || shown.split(GS_SHOWN).join("").trim() === "") {
        barcodeInput.value = "";
        return;
    }
    barcodeInput.value = "";
    queueScan(shown);
}

const SCAN_REFUSED = "Refused scan: ";
const UNKNOWN_BARCODE = "Unknown barcode: ";
const UNREADABLE_BARCODE = "Unreadable barcode: ";
const BARCODE_PREFIX = "barcode,";
const ADDED = "Successfully added item: ";
const UNCONFIRMED = "Unconfirmed item: ";
const CART_CHECK_PREFIX = "cart_check,";

// The store line an addition's reply names: "{code}, unit: {unit}, qty: {qty}...".
function lineOf(rest) {
    const unitAt = rest.indexOf(", unit: ");
    const qtyAt = rest.indexOf(", qty: ", unitAt + 1);
    if (unitAt < 0 || qtyAt < 0) {
        return null;
    }
    return { code: rest.slice(0, unitAt), unit: rest.slice(unitAt + ", unit: ".length, qtyAt) };
}

// The backend's answers to a scan: an addition's (the add_item rows of its reply table), or why
// the scan added nothing.
function isAdditionReply(text) {
    return text.startsWith("Successfully added item:") ||
        text.startsWith(UNCONFIRMED) ||
        text.startsWith("Failed to submit form:") ||
        text === "Invalid add_item message format" ||
        text === "Invalid quantity" ||
        text.startsWith(SCAN_REFUSED) ||
        text.startsWith(UNKNOWN_BARCODE) ||
        text.startsWith(UNREADABLE_BARCODE);
}

function finishAddition(text) {
    const entry = inFlight;
    inFlight = null;
    const unavailable = storeUnavailableIn(text);
    if (unavailable) {
        // The station did not try the store: the scan waits for it, first in line as before.
        entry.state = "waiting";
        renderEntry(entry);
        updateCounter();
        saveWaiting();
        showStore(unavailable, storeDetail);
        return;
    }
    if (text.startsWith(SCAN_REFUSED)) {
        settle(entry, "failed", text.slice(SCAN_REFUSED.length));
        sendNext();
        return;
    }
    if (text.startsWith(UNKNOWN_BARCODE)) {
        try {
            entry.barcode = JSON.parse(text.slice(UNKNOWN_BARCODE.length));
        } catch (error) {
            entry.barcode = null;
        }
        settle(entry, "failed", "unknown barcode: link it to a store item");
        if (entry.barcode?.key) {
            openLinkPanel(entry);
        }
        sendNext();
        return;
    }
    if (text.startsWith(UNREADABLE_BARCODE)) {
        settle(entry, "failed", "unreadable barcode: " + text.slice(UNREADABLE_BARCODE.length));
        sendNext();
        return;
    }
    cartReadDue = true;
    if (text.startsWith(ADDED)) {
        entry.line = lineOf(text.slice(ADDED.length));
        settle(entry, "added");
    } else if (text.startsWith(UNCONFIRMED)) {
        entry.line = lineOf(text.slice(UNCONFIRMED.length));
        settle(entry, "unchecked");
    } else {
        settle(entry, "failed", text);
        showError(text);
    }
    sendNext();
}

// What a cart read showed of the additions since the one before: marks on their log entries.
// Of a line that is both, the answered additions went in and the unanswered ones did not.
function takeCartCheck(json) {
    let settled;
    try {
        settled = JSON.parse(json);
    } catch (error) {
        console.log("Failed to parse the cart check:", error);
        return;
    }
    if (!Array.isArray(settled)) {
        return;
    }
    const key = (s) => `${s.code}\u0000${s.unit}`;
    const groups = new Map();
    for (const s of settled) {
        if (!groups.has(key(s))) {
            groups.set(key(s), []);
        }
        groups.get(key(s)).push(s);
    }
    let missing = false;
    for (const group of groups.values()) {
        const entries = scans.filter((entry) => entry.line && entry.line.code === group[0].code &&
            entry.line.unit === group[0].unit &&
            ((entry.state === "added" && !entry.inCart) || entry.state === "unchecked"));
        for (const entry of entries) {
            const s = group.length === 1 ? group[0]
                : group.find((g) => (g.state === "confirmed") === (entry.state === "added")) ?? group[0];
            if (s.state === "confirmed") {
                entry.state = "added";
                entry.inCart = true;
                renderEntry(entry);
            } else if (s.state === "not in cart") {
                entry.state = "not-in-cart";
                entry.reason = `the cart holds ${s.seen}, ${s.expected} expected`;
                renderEntry(entry);
                missing = true;
            } else {
                entry.state = "unclear";
                entry.reason = `the cart holds ${s.seen}, ${s.expected} expected`;
                renderEntry(entry);
            }
            entry.item.title = entry.reason ?? "";
        }
    }
    if (missing) {
        playTone(false);
        flash(false);
        announce("A scanned line is not in the cart");
    }
    trimLog();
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
    // Marks that the page holds the store's cart (an empty one shows no rows).
    cartBody.dataset.loaded = "true";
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
    if (text.startsWith(STATUS_PREFIX) || text.startsWith(STATUS_REPLY_START)) {
        takeStatus(text.startsWith(STATUS_PREFIX) ? text.slice(STATUS_PREFIX.length) : text);
        return;
    }
    // What a linked barcode said comes just before its addition's answer.
    if (inFlight && text.startsWith(BARCODE_PREFIX)) {
        try {
            inFlight.barcode = JSON.parse(text.slice(BARCODE_PREFIX.length));
        } catch (error) {
            console.log("Failed to parse the barcode:", error);
        }
        return;
    }
    if (text.startsWith(LINKED) || text.startsWith(CANNOT_LINK)) {
        linkAnswered(text);
        return;
    }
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
    if (text === CHANGE_ACCOUNT_DONE) {
        waitForAdministratorPage();
        return;
    }
    // A cart that cannot be read because the store is not there: the store indicator says so.
    if (storeUnavailableIn(text)) {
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
// Store state: the station says whether the store can be worked with; scans wait while it cannot.

const STATUS_PREFIX = "status,";
const STATUS_REPLY_START = '{"store":';
const NOT_REACHABLE = "the store is not reachable: ";
const REFUSED = "the store refused the account: ";
const CHANGE_ACCOUNT_DONE = "State changed to Admin";
let storeDetail = "";
let adminPollTimer = null;

function storeUsable() {
    return storeState === "ready";
}

// "connecting" or "refused" when a reply says the station did not try the store, else null.
function storeUnavailableIn(text) {
    for (const prefix of ["Failed to submit form: ", "Error scraping cart info: "]) {
        if (text.startsWith(prefix + NOT_REACHABLE)) {
            return "connecting";
        }
        if (text.startsWith(prefix + REFUSED)) {
            storeDetail = text.slice(prefix.length + REFUSED.length);
            return "refused";
        }
    }
    return null;
}

function showStore(state, detail) {
    const wasUsable = storeUsable();
    storeState = state;
    storeDetail = detail;
    storeStateLabel.dataset.state = state;
    storeStateLabel.textContent = state === "ready" ? "Store ready"
        : state === "connecting" ? "Store not reachable"
            : state === "refused" ? "Store refused the account" : "Store: unknown";
    storeStateLabel.title = detail;
    if (state === "refused") {
        storeRefusedText.textContent = "The store refused the account: " + detail;
        storeRefused.style.display = "block";
    } else {
        storeRefused.style.display = "none";
    }
    if (!wasUsable && storeUsable() && connected) {
        // Back: the cart is read again once the scans that waited have gone out.
        cartReadDue = true;
        sendNext();
    }
}

function takeStatus(json) {
    let status;
    try {
        status = JSON.parse(json);
    } catch (error) {
        console.log("Failed to parse status:", error);
        return;
    }
    if (!["ready", "connecting", "refused"].includes(status?.store)) {
        console.log("Unknown store state:", status);
        return;
    }
    let detail = typeof status.detail === "string" ? status.detail : "";
    if (status.store === "connecting" && typeof status.next_try_seconds === "number") {
        detail += (detail ? "; " : "") + `next try in ${status.next_try_seconds} s`;
    }
    showStore(status.store, detail);
}

// The administrator page is served once the station has switched modes; the same address then
// shows it.
function waitForAdministratorPage() {
    if (adminPollTimer !== null) {
        return;
    }
    showError("Opening the administrator page…");
    adminPollTimer = setInterval(async () => {
        try {
            const response = await fetch("/admin-scripts.js", { method: "HEAD", cache: "no-store" });
            if (response.ok) {
                clearInterval(adminPollTimer);
                location.reload();
            }
        } catch (error) {
            console.log("Administrator page not served yet, retrying...");
        }
    }, ADMIN_POLL_MS);
}

function changeAccount() {
    if (connected) {
        socket.send("change_account");
    }
}

// Changing the account while the store works takes the station out of service until the new
// account is entered: asked first.
function confirmChangeAccount() {
    if (window.confirm("Change the store account? Scanning stops until the new account is entered on the administrator page.")) {
        changeAccount();
    }
}

// Scans not yet sent survive a reload; the ones on their way belong to the station by then.
function saveWaiting() {
    const waiting = scans.filter((entry) => entry.state === "waiting")
        .map((entry) => ({ text: entry.text, request: entry.request }));
    try {
        if (waiting.length === 0) {
            localStorage.removeItem(WAITING_KEY);
        } else {
            localStorage.setItem(WAITING_KEY, JSON.stringify(waiting));
        }
    } catch (error) {
        console.log("Could not keep the waiting scans:", error);
    }
}

// ---------------------------------------------------------------------------
// Link panel: a manufacturer's barcode the station does not know is linked once to a store line,
// then scanned again.

const LINKED = "Linked barcode ";
const CANNOT_LINK = "Cannot link barcode ";
const linkPanel = document.getElementById("link-panel");
const linkBarcode = document.getElementById("link-barcode");
const linkInput = document.getElementById("link-input");
const linkError = document.getElementById("link-error");
const linkConfirm = document.getElementById("link-confirm");
const linkCancel = document.getElementById("link-cancel");
// The scan whose barcode the panel links: { text, barcode }.
let linking = null;

function linkPanelOpen() {
    return !linkPanel.hidden;
}

function openLinkPanel(entry) {
    linking = { text: entry.text, barcode: entry.barcode };
    const b = entry.barcode;
    const rows = [];
    if (b.scheme === "gs1") {
        rows.push(["GTIN", b.gtin ?? b.key]);
    } else {
        rows.push(["HIBC product", b.product ?? b.key]);
    }
    for (const [name, label] of [["lot", "Lot"], ["expiry", "Expiry"], ["serial", "Serial"], ["quantity", "Quantity"]]) {
        if (b[name] !== undefined && b[name] !== null) {
            rows.push([label, String(b[name])]);
        }
    }
    linkBarcode.replaceChildren();
    for (const [term, value] of rows) {
        const dt = document.createElement("dt");
        dt.textContent = term;
        const dd = document.createElement("dd");
        dd.textContent = value;
        linkBarcode.append(dt, dd);
    }
    linkInput.value = "";
    linkError.textContent = "";
    linkPanel.hidden = false;
    linkInput.focus();
}

function closeLinkPanel() {
    linking = null;
    linkPanel.hidden = true;
    focusScanField();
}

function confirmLink() {
    if (!linking) {
        return;
    }
    const line = parseLine(linkInput.value);
    if (line === null) {
        linkError.textContent = "Scan or type the store item first.";
        return;
    }
    if (line.refusal) {
        linkError.textContent = line.refusal;
        return;
    }
    if (!connected) {
        linkError.textContent = "Not connected to the station.";
        return;
    }
    linkError.textContent = "";
    socket.send(`link_barcode,${linking.barcode.key},${line.code},${line.unit},${line.quantity}`);
}

// The station's answer to the link: linked, the scan goes again (and adds this time); refused,
// the panel says why.
function linkAnswered(text) {
    if (!linking) {
        return;
    }
    if (text.startsWith(CANNOT_LINK)) {
        linkError.textContent = text;
        return;
    }
    const again = linking.text;
    closeLinkPanel();
    announce(text);
    queueScan(again);
}

linkConfirm.addEventListener("click", confirmLink);
linkInput.addEventListener("input", () => {
    linkError.textContent = "";
});
linkCancel.addEventListener("click", closeLinkPanel);
linkInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
        event.preventDefault();
        confirmLink();
    } else if (event.key === "Escape") {
        event.preventDefault();
        closeLinkPanel();
    }
});

function restoreWaiting() {
    let saved = [];
    try {
        saved = JSON.parse(localStorage.getItem(WAITING_KEY) ?? "[]");
    } catch (error) {
        console.log("Could not read the waiting scans:", error);
    }
    if (!Array.isArray(saved)) {
        return;
    }
    for (const { text, request } of saved) {
        // Only what this page itself would send goes out again.
        if (typeof text !== "string" || typeof request !== "string" || scanRequest(text) !== request) {
            continue;
        }
        const entry = addEntry(text, "waiting");
        entry.request = request;
        scans.push(entry);
    }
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
        current.send("get_status");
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
        if (event.data.startsWith(CART_CHECK_PREFIX)) {
            takeCartCheck(event.data.substring(CART_CHECK_PREFIX.length));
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
        // Nobody tells the page about the store while it is not connected.
        showStore("unknown", "");
        reconnectTimer = setTimeout(connect, reconnectDelay);
        reconnectDelay = Math.min(reconnectDelay * 2, RECONNECT_MAX_MS);
    };
}

// A window that comes back (laptop woken, operator returned) tries at once instead of waiting.
function reconnectNow() {
    if (socket === null && "WebSocket" in window) {
        connect();
        return;
    }
    // The station tries the store at once when asked.
    if (connected && storeState === "connecting") {
        socket.send("get_status");
    }
}

submitButton.addEventListener("click", submitScan);
refreshButton.addEventListener("click", refreshCart);
sheetButton.addEventListener("click", requestSheet);
changeAccountButton.addEventListener("click", changeAccount);
document.getElementById("change-account-link").addEventListener("click", confirmChangeAccount);

barcodeInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
        event.preventDefault();
        submitButton.click();
        return;
    }
    // A wedge scanner types the group separator as Ctrl+] on most layouts.
    if (event.ctrlKey && !event.altKey && (event.key === "]" || event.code === "BracketRight")) {
        event.preventDefault();
        const start = barcodeInput.selectionStart ?? barcodeInput.value.length;
        const end = barcodeInput.selectionEnd ?? start;
        barcodeInput.setRangeText(GS_SHOWN, start, end, "end");
    }
});
// A separator that arrives as the character itself (pasted, or a scanner that types it) is shown too.
barcodeInput.addEventListener("input", () => {
    if (barcodeInput.value.includes(GS)) {
        const at = barcodeInput.selectionStart;
        barcodeInput.value = barcodeInput.value.split(GS).join(GS_SHOWN);
        barcodeInput.setSelectionRange(at, at);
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

// While scans wait, the station tries the store at least every few seconds, so they go out soon
// after it is back.
setInterval(() => {
    const waiting = scans.some((entry) => entry.state === "waiting");
    if (connected && waiting && storeState !== "ready") {
        socket.send("get_status");
    }
}, STORE_POLL_MS);

restoreWaiting();
updateCounter();
if ("WebSocket" in window) {
    connect();
} else {
    alert("Your browser does not support WebSockets.");
}
focusScanField();
