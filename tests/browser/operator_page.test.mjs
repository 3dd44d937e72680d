// The operator page's structure and script in Chromium, against a stand-in backend on the
// station's WebSocket port, so every reply the backend can give is put to the page exactly.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import {
    blockPopups, launchBrowser, recordConsole, screenshot, spyOnTones, startFakeBackend, startPageServer, waitFor,
} from "./support.mjs";

const CART = {
    total_items: 2,
    total_price: 43.5,
    items: [
        { product_code: "84-1008EA", name: "Gauze <b>pads</b> & tape", manufacturer: "Harrowgate", unit: "EA",
            quantity: 2, unit_price: 3, total_price: 6.0 },
        { product_code: "B2", name: "Nitrile gloves", manufacturer: "Quillby", unit: "CS",
            quantity: 3, unit_price: 12.5, total_price: 37.5 },
    ],
};
const EMPTY_CART = { total_items: 0, total_price: 0.0, items: [] };
const SHEET_REPLY = "barcodes_Ab3dE9/barcodes_1765900000.html";

let browser;
let pages;
let backend;

// The station's product-line rule (it reads every scan the page sends), so that the stand-in
// answers a scan as the station would.
function readLine(text) {
    const fields = text.replace(/\s/g, "").split(",");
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
    let quantity = "1";
    if (quantityText !== undefined && quantityText !== "") {
        const digits = /^\d+/.exec(quantityText);
        if (!digits) {
            return { refusal: "the quantity does not begin with a digit" };
        }
        quantity = digits[0];
        if (Number(quantity) === 0) {
            return { refusal: "the quantity is 0" };
        }
    }
    return { code, unit, quantity };
}

// By default the stand-in answers like the station: carts for get_cart, success for additions.
function stationLikeReply(text) {
    if (text === "get_status") {
        return JSON.stringify({ store: "ready", detail: "", next_try_seconds: null, version: "1.0.0" });
    }
    if (text.startsWith("get_cart")) {
        return JSON.stringify(CART);
    }
    if (text.startsWith("scan,")) {
        const line = readLine(text.slice("scan,".length));
        if (line.refusal) {
            return `Refused scan: ${line.refusal}`;
        }
        if (Number(line.quantity) > 4294967295) {
            return "Invalid quantity";
        }
        return `Successfully added item: ${line.code}, unit: ${line.unit}, qty: ${Number(line.quantity)}`;
    }
    if (text.startsWith("create_barcodes_from_cart")) {
        return SHEET_REPLY;
    }
    return "Unknown message type";
}

before(async () => {
    pages = await startPageServer("public");
    backend = await startFakeBackend();
    browser = await launchBrowser();
});

after(async () => {
    await browser?.close();
    await backend?.close();
    await pages?.close();
});

beforeEach(() => {
    backend.reply = stationLikeReply;
});

// Opens the page and waits until its connection asked for the cart.
async function openPage({ popupsBlocked = false } = {}) {
    const from = backend.received.length;
    const page = await browser.context.newPage();
    if (popupsBlocked) {
        await blockPopups(page);
    }
    const logs = recordConsole(page);
    await page.goto(pages.url + "/");
    await backend.next((text) => text === "get_cart", from);
    return { page, logs };
}

async function tableRows(page) {
    return page.$$eval("#cart-items tbody tr", (rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
}

async function controlsEnabled(page) {
    return page.evaluate(() => [document.getElementById("barcode-input").disabled,
        document.getElementById("submit-button").disabled].map((disabled) => !disabled));
}

async function scanFieldFocused(page) {
    return page.evaluate(() => document.activeElement?.id === "barcode-input");
}

describe("operator page structure", () => {
    test("head, texts, ids and classes are in place", async () => {
        const { page } = await openPage();
        const seen = await page.evaluate(() => {
            const q = (selector) => document.querySelector(selector);
            const body = document.body;
            return {
                lang: document.documentElement.lang,
                charset: document.characterSet,
                viewport: q('meta[name="viewport"]').content,
                title: document.title,
                headLinks: [...document.head.querySelectorAll("link")].map((link) => [link.rel, link.getAttribute("href")]),
                iconType: q('link[rel="icon"]').type,
                version: q(".wrapper > header > .version").textContent,
                errorBar: [q(".hero > .container > #error-bar").className, q("#error-bar").style.display, q("#error-bar").textContent],
                heading: q("h1").textContent.trim(),
                icon: [q("h1 > img#kestrion-icon").getAttribute("src"), q("#kestrion-icon").alt],
                scanHeading: q(".scanner-section > h3").textContent,
                input: [q("#barcode-input").type, q("#barcode-input").className, q("#barcode-input").placeholder,
                    q("#barcode-input").getAttribute("value")],
                submit: [q(".scanner-section > #submit-button").className, q("#submit-button").textContent],
                cartHeading: q(".cart-section > .cart-header > h3").textContent,
                refresh: [q("#refresh-button").className, q("#refresh-button > i").className, q("#refresh-button").textContent],
                sheet: [q("#print-barcode-sheet-button").className, q("#print-barcode-sheet-button > i").className,
                    q("#print-barcode-sheet-button").textContent],
                headers: [...document.querySelectorAll("#cart-items > table th")].map((th) => th.textContent),
                scriptPlace: [body.children[0].className, body.children[1].tagName, body.children[1].getAttribute("src"),
                    body.children[2].tagName],
                footer: q("footer").textContent.replace(/\s+/g, " ").trim(),
                footerLink: [q("footer a").textContent, q("footer a").href, q("footer a").target],
            };
        });
        assert.deepEqual(seen, {
            lang: "en",
            charset: "UTF-8",
            viewport: "width=device-width, initial-scale=1.0",
            title: "Kestrion - Brindlecourt",
            headLinks: [
                ["icon", "/Kestrion-Icon.png"],
                ["stylesheet", "https://cdn.jsdelivr.net/npm/bootstrap@5.3.0/dist/css/bootstrap.min.css"],
                ["stylesheet", "https://fonts.googleapis.com/css2?family=Montserrat:wght@700&display=swap"],
                ["stylesheet", "https://cdn.jsdelivr.net/npm/bootstrap-icons@1.10.5/font/bootstrap-icons.css"],
                ["stylesheet", "/styles.css"],
            ],
            iconType: "image/x-icon",
            version: "Version 1.0.0 RC1",
            errorBar: ["alert alert-warning", "none", ""],
            heading: "Kestrion",
            icon: ["/Kestrion-Icon.png", "Kestrion Icon"],
            scanHeading: "Scan your barcode:",
            input: ["text", "form-control", "Scan Barcode Here, e.g. 84-1008EA,EA,2", null],
            submit: ["btn btn-primary mt-3", "Submit"],
            cartHeading: "Cart Items",
            refresh: ["btn btn-refresh", "bi bi-arrow-clockwise", " Refresh Cart"],
            sheet: ["btn btn-generate", "bi bi-printer", " Generate Barcode Sheet"],
            headers: ["Product Code", "Name", "Manufacturer", "Unit", "Quantity", "Unit Price", "Total Price"],
            scriptPlace: ["wrapper", "SCRIPT", "/scripts.js", "FOOTER"],
            footer: "Kestrion, a Brindlecourt product.",
            footerLink: ["Brindlecourt", "https://www.brindlecourt.com/", "_blank"],
        });
        await page.close();
    });

    test("the shared style sheet gives the page its look", async () => {
        const { page } = await openPage();
        const style = await page.evaluate(() => {
            const css = (selector, property) => getComputedStyle(document.querySelector(selector))[property];
            return {
                heroBackground: css(".hero", "backgroundImage"),
                cardMaxWidth: css(".container", "maxWidth"),
                errorBar: [css("#error-bar", "backgroundColor"), css("#error-bar", "fontWeight"), css("#error-bar", "textAlign")],
                iconWidth: css("#kestrion-icon", "width"),
                iconLoaded: document.getElementById("kestrion-icon").naturalWidth,
                generate: css("#print-barcode-sheet-button", "backgroundColor"),
                refresh: css("#refresh-button", "backgroundColor"),
                tableCollapse: css("table", "borderCollapse"),
            };
        });
        assert.deepEqual(style, {
            heroBackground: "linear-gradient(to right, rgb(131, 164, 212), rgb(182, 251, 255))",
            cardMaxWidth: "800px",
            errorBar: ["rgb(255, 255, 0)", "700", "center"],
            iconWidth: "120px",
            iconLoaded: 567,
            generate: "rgb(40, 167, 69)",
            refresh: "rgb(108, 117, 125)",
            tableCollapse: "collapse",
        });
        await page.close();
    });
});

describe("cart table", () => {
    test("the first cart reply fills the table as text with two-decimal prices; the scan field stays empty", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        assert.deepEqual(await tableRows(page), [
            ["84-1008EA", "Gauze <b>pads</b> & tape", "Harrowgate", "EA", "2", "$3.00", "$6.00"],
            ["B2", "Nitrile gloves", "Quillby", "CS", "3", "$12.50", "$37.50"],
        ]);
        assert.equal(await page.$$eval("#cart-items tbody b", (bold) => bold.length), 0);
        assert.equal(await page.inputValue("#barcode-input"), "");
        assert.ok(await scanFieldFocused(page));
        await screenshot(page, "operator-page");
        await page.close();
    });

    test("refresh asks for the cart again and redraws the table", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        backend.reply = () => JSON.stringify(EMPTY_CART);
        const from = backend.received.length;
        await page.click("#refresh-button");
        assert.equal(await backend.next(() => true, from), "get_cart");
        await page.waitForSelector("#cart-items tbody tr", { state: "detached" });
        assert.ok(await scanFieldFocused(page));
        await page.close();
    });

    test("replies that are neither carts nor known messages show in the error bar and leave the table alone", async () => {
        const { page, logs } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        for (const reply of ["Error scraping cart info: Cart item count not found",
            "Failed to fetch cart HTML: Failed to send request: Couldn't connect to server",
            "Error serializing cart info: bad number", "Unknown message type", "{\"items\":\"none\"}"]) {
            backend.push(reply);
            await waitFor(() => logs.includes(`Message from server: ${reply}`), { what: reply });
            await page.waitForFunction((text) => document.getElementById("error-bar").textContent === text, reply);
            assert.equal(await page.isVisible("#error-bar"), true);
        }
        // Replies meant for the administrator page are only logged.
        backend.push("State changed to Public");
        await waitFor(() => logs.includes("Message from server: State changed to Public"), { what: "the credentials reply" });
        await waitFor(() => logs.filter((line) => line.startsWith("Failed to parse message:")).length === 6,
            { what: "the parse failures to be logged" });
        assert.equal(await page.textContent("#error-bar"), "{\"items\":\"none\"}");
        assert.equal((await tableRows(page)).length, 2);
        await page.close();
    });
});

// The scan log, newest first: [scan text, state text].
async function logEntries(page) {
    return page.$$eval("#scan-log li", (items) => items.map((item) =>
        [item.querySelector(".scan-text").textContent, item.querySelector(".scan-state").textContent]));
}

async function waitForLog(page, expected) {
    await waitFor(async () => JSON.stringify(await logEntries(page)) === JSON.stringify(expected),
        { what: `the scan log ${JSON.stringify(expected)}` });
}

// Holds every addition's reply until `release()` lets the oldest one go; the rest answer at once.
function holdAdditions() {
    const held = [];
    backend.reply = (text) => {
        if (text.startsWith("scan,")) {
            held.push(text);
            return undefined;
        }
        return stationLikeReply(text);
    };
    return {
        held,
        release(reply = (text) => stationLikeReply(text)) {
            const text = held.shift();
            backend.push(reply(text));
        },
    };
}

async function scanFieldReady(page) {
    return page.evaluate(() => {
        const input = document.getElementById("barcode-input");
        return !input.disabled && !document.getElementById("submit-button").disabled &&
            document.activeElement === input;
    });
}

async function typeScan(page, text) {
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
}

describe("scanning", () => {
    // Every scan goes to the station as typed (blanks around it trimmed); the station reads it.
    const scans = ["84-1008EA,EA,2", "84-1008EA,EA", "84-1008EA,EA,3x", "84- 1008EA , EA , 2", "\t84-1008EA,\tEA,12 \t"]
        .map((scan) => [scan, `scan,${scan.trim()}`]);
    for (const [scan, request] of scans) {
        test(`Enter on ${JSON.stringify(scan)} sends ${request}, the field stays ready, then the cart is fetched`, async () => {
            const { page } = await openPage();
            await page.waitForSelector("#cart-items tbody tr");
            const hold = holdAdditions();
            await page.fill("#barcode-input", scan);
            const from = backend.received.length;
            await page.press("#barcode-input", "Enter");
            assert.equal(await backend.next(() => true, from), request);
            // While the addition is in flight the operator can go on scanning.
            assert.ok(await scanFieldReady(page));
            assert.equal(await page.inputValue("#barcode-input"), "");
            await waitForLog(page, [[scan.trim(), "sending"]]);
            assert.equal(await page.textContent("#scan-waiting"), "1 waiting");
            hold.release();
            assert.equal(await backend.next(() => true, from + 1), "get_cart");
            await waitForLog(page, [[scan.trim(), "added"]]);
            assert.equal(await page.textContent("#scan-waiting"), "0 waiting");
            assert.equal(await page.textContent("#scan-announcer"), `Added ${scan.trim()}`);
            assert.ok(await scanFieldReady(page));
            await page.close();
        });
    }

    test("the scan field starts empty: a bare Enter sends nothing, and the first scan goes out as typed", async () => {
        // The cart's reply is held, so the page is still as it loaded.
        backend.reply = (text) => (text.startsWith("get_cart") ? undefined : stationLikeReply(text));
        const { page } = await openPage();
        assert.equal(await page.getAttribute("#barcode-input", "value"), null);
        assert.equal(await page.inputValue("#barcode-input"), "");
        assert.ok(await scanFieldFocused(page));
        const from = backend.received.length;
        await page.keyboard.press("Enter");
        await page.click("#submit-button");
        assert.deepEqual(await logEntries(page), []);
        assert.equal(await page.textContent("#scan-waiting"), "0 waiting");
        await typeScan(page, "84-1009EA,CS,1");
        assert.equal(await backend.next(() => true, from), "scan,84-1009EA,CS,1");
        await waitForLog(page, [["84-1009EA,CS,1", "added"]]);
        assert.deepEqual(backend.received.slice(from).filter((text) => text.startsWith("scan,")), ["scan,84-1009EA,CS,1"]);
        await page.close();
    });

    test("a scan of only blanks sends nothing and logs nothing", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        const from = backend.received.length;
        await page.fill("#barcode-input", "  \t ");
        await page.press("#barcode-input", "Enter");
        await page.click("#submit-button");
        // A refresh afterwards proves the page's requests arrive in order and nothing came before it.
        await page.click("#refresh-button");
        assert.equal(await backend.next(() => true, from), "get_cart");
        assert.deepEqual(await logEntries(page), []);
        assert.ok(await scanFieldReady(page));
        await page.close();
    });

    // Scans that are not "code,unit" or "code,unit,quantity" (nor a barcode): the station says why.
    const badScans = [
        ["84-1008EA", "failed: no comma: a scan is code,unit or code,unit,quantity"],
        ["84-1008EA,EA,2,extra", "failed: more than three fields"],
        [",EA,2", "failed: empty product code"],
        ["84-1008EA,EA,x", "failed: the quantity does not begin with a digit"],
    ];
    test("bad scans are refused by the station with their reason, without the error bar", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        const from = backend.received.length;
        for (const [scan] of badScans) {
            await page.fill("#barcode-input", scan);
            await page.press("#barcode-input", "Enter");
            assert.equal(await page.inputValue("#barcode-input"), "");
        }
        await waitForLog(page, badScans.toReversed());
        assert.deepEqual(backend.received.slice(from, from + badScans.length), badScans.map(([scan]) => `scan,${scan}`));
        assert.equal(await page.textContent("#scan-waiting"), "0 waiting");
        assert.equal(await page.isVisible("#error-bar"), false);
        assert.ok(await scanFieldReady(page));
        await page.close();
    });

    test("scans typed during an addition queue up and go one at a time, with one cart read at the end", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        const hold = holdAdditions();
        const from = backend.received.length;
        await page.fill("#barcode-input", "");
        for (const scan of ["A1,EA,1", "B2,CS,2", "C3,BX,3"]) {
            await typeScan(page, scan);
        }
        assert.equal(await backend.next(() => true, from), "scan,A1,EA,1");
        await waitForLog(page, [["C3,BX,3", "waiting"], ["B2,CS,2", "waiting"], ["A1,EA,1", "sending"]]);
        assert.equal(await page.textContent("#scan-waiting"), "3 waiting");
        // Refresh and the sheet button work while the queue runs; their replies are told apart from the
        // additions' replies.
        await page.click("#refresh-button");
        assert.equal(await backend.next(() => true, from + 1), "get_cart");
        const [tab] = await Promise.all([page.context().waitForEvent("page"), page.click("#print-barcode-sheet-button")]);
        assert.equal(await backend.next(() => true, from + 2), "create_barcodes_from_cart,84-1008EA,EA,2,B2,CS,3");
        await tab.close();
        hold.release();
        assert.equal(await backend.next(() => true, from + 3), "scan,B2,CS,2");
        hold.release();
        assert.equal(await backend.next(() => true, from + 4), "scan,C3,BX,3");
        hold.release();
        assert.equal(await backend.next(() => true, from + 5), "get_cart");
        await waitForLog(page, [["C3,BX,3", "added"], ["B2,CS,2", "added"], ["A1,EA,1", "added"]]);
        // Nothing more goes out: a marker request shows what followed the cart read.
        await page.click("#refresh-button");
        await backend.next(() => true, from + 6);
        assert.deepEqual(backend.received.slice(from), ["scan,A1,EA,1", "get_cart",
            "create_barcodes_from_cart,84-1008EA,EA,2,B2,CS,3", "scan,B2,CS,2", "scan,C3,BX,3", "get_cart",
            "get_cart"]);
        assert.deepEqual(hold.held, []);
        await page.close();
    });

    test("a cart reply never empties a scan being typed", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        await page.fill("#barcode-input", "");
        await page.keyboard.type("84-10");
        const from = backend.received.length;
        await page.click("#refresh-button");
        await backend.next(() => true, from);
        backend.push(JSON.stringify(EMPTY_CART));
        await page.waitForSelector("#cart-items tbody tr", { state: "detached" });
        assert.equal(await page.inputValue("#barcode-input"), "84-10");
        await page.close();
    });

    test("failures stay in the log until dismissed; the rest of the log keeps going", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        await page.fill("#barcode-input", "");
        await typeScan(page, "NOCOMMA");
        await typeScan(page, "84-1008EA,EA,1");
        await waitForLog(page, [["84-1008EA,EA,1", "added"],
            ["NOCOMMA", "failed: no comma: a scan is code,unit or code,unit,quantity"]]);
        assert.equal(await page.isVisible("#scan-log li.is-added .scan-dismiss"), false);
        await page.click("#scan-log li.is-failed .scan-dismiss");
        await waitForLog(page, [["84-1008EA,EA,1", "added"]]);
        assert.ok(await scanFieldReady(page));
        await page.close();
    });

    test("the scan field takes the focus back after clicks and key presses elsewhere", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        await page.click("h1");
        assert.ok(await scanFieldFocused(page));
        await page.evaluate(() => document.getElementById("refresh-button").focus());
        await page.keyboard.press("a");
        assert.ok(await scanFieldFocused(page));
        assert.equal(await page.inputValue("#barcode-input"), "a");
        await page.evaluate(() => {
            document.getElementById("refresh-button").focus();
            window.dispatchEvent(new Event("focus"));
        });
        assert.ok(await scanFieldFocused(page));
        await page.close();
    });
});

describe("replies to an addition", () => {
    // The backend turns an addition down with these; the page logs and shows them and goes on.
    const refusals = [
        ["84-1008EA,EA,99999999999", "scan,84-1008EA,EA,99999999999", "Invalid quantity"],
        ["84-1008EA,EA,2", "scan,84-1008EA,EA,2", "Invalid add_item message format"],
        ["84-1008EA,EA,2", "scan,84-1008EA,EA,2", "Failed to submit form: Failed to send request: Couldn't connect to server"],
        ["barcodes_kit,EA,2", "scan,barcodes_kit,EA,2", "Failed to submit form: barcodes_ refused"],
    ];
    for (const [scan, request, reply] of refusals) {
        test(`"${reply}" is logged and shown, and the queue goes on`, async () => {
            const { page } = await openPage();
            await page.waitForSelector("#cart-items tbody tr");
            const hold = holdAdditions();
            await page.fill("#barcode-input", scan);
            const from = backend.received.length;
            await page.press("#barcode-input", "Enter");
            await typeScan(page, "B2,CS,1");
            assert.equal(await backend.next(() => true, from), request);
            hold.release(() => reply);
            await page.waitForSelector("#error-bar", { state: "visible" });
            assert.equal(await page.textContent("#error-bar"), reply);
            assert.equal(await backend.next(() => true, from + 1), "scan,B2,CS,1");
            hold.release();
            await waitForLog(page, [["B2,CS,1", "added"], [scan, `failed: ${reply}`]]);
            assert.ok(await scanFieldReady(page));
            await screenshot(page, "operator-page-refused-addition");
            await page.close();
        });
    }

    test("an \"Error: \" reply shows in the error bar and stays there after later successes", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        const error = "Error: Failed to create directory /tmp/barcodes_x";
        backend.push(error);
        await page.waitForSelector("#error-bar", { state: "visible" });
        assert.equal(await page.textContent("#error-bar"), error);
        const from = backend.received.length;
        await page.fill("#barcode-input", "84-1008EA,EA,2");
        await page.press("#barcode-input", "Enter");
        await backend.next((text) => text === "get_cart", from);
        await waitForLog(page, [["84-1008EA,EA,2", "added"]]);
        assert.equal(await page.isVisible("#error-bar"), true);
        assert.equal(await page.textContent("#error-bar"), error);
        await page.close();
    });
});

describe("connection", () => {
    test("a dropped connection: the scan in flight is not checked and never re-sent, the waiting ones go after the reconnect", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        assert.equal(await page.getAttribute("#connection-state", "data-state"), "connected");
        holdAdditions();
        const from = backend.received.length;
        await page.fill("#barcode-input", "");
        for (const scan of ["A1,EA,1", "B2,CS,2", "C3,BX,3"]) {
            await typeScan(page, scan);
        }
        assert.equal(await backend.next(() => true, from), "scan,A1,EA,1");
        await waitForLog(page, [["C3,BX,3", "waiting"], ["B2,CS,2", "waiting"], ["A1,EA,1", "sending"]]);

        // The station goes away and comes back on the same address.
        await backend.close();
        await page.waitForFunction(() => document.getElementById("connection-state").dataset.state !== "connected");
        await waitForLog(page, [["C3,BX,3", "waiting"], ["B2,CS,2", "waiting"],
            ["A1,EA,1", "not checked: compare with the cart"]]);
        assert.equal(await page.textContent("#scan-waiting"), "2 waiting");
        // Scanning goes on while the page is offline.
        await typeScan(page, "D4,EA,4");
        backend = await startFakeBackend(stationLikeReply);
        await backend.next((text) => text === "scan,D4,EA,4");
        await backend.next((text) => text === "get_cart", 4);
        // The new connection asks for the store state first; the scans wait for its answer.
        assert.deepEqual(backend.received,
            ["get_status", "get_cart", "scan,B2,CS,2", "scan,C3,BX,3", "scan,D4,EA,4", "get_cart"]);
        await waitForLog(page, [["D4,EA,4", "added"], ["C3,BX,3", "added"], ["B2,CS,2", "added"],
            ["A1,EA,1", "not checked: compare with the cart"]]);
        assert.equal(await page.getAttribute("#connection-state", "data-state"), "connected");
        assert.equal(await page.textContent("#connection-state"), "Connected");
        await screenshot(page, "operator-page-reconnected");
        await page.close();
    });

    test("while offline, the window regaining focus tries to connect at once", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        await page.evaluate(() => {
            const Real = window.WebSocket;
            window.socketsOpened = 0;
            window.WebSocket = class extends Real {
                constructor(...args) {
                    super(...args);
                    window.socketsOpened += 1;
                }
            };
        });
        await backend.close();
        // The focus event itself opens the next connection; the backoff timer is not waited for. The
        // check for "offline" and the event share one task, so no timer can start an attempt between them.
        const opened = await page.evaluate(() => new Promise((resolve) => {
            const poll = () => {
                if (document.getElementById("connection-state").dataset.state !== "offline") {
                    setTimeout(poll, 5);
                    return;
                }
                const before = window.socketsOpened;
                window.dispatchEvent(new Event("focus"));
                resolve([before, window.socketsOpened, document.getElementById("connection-state").dataset.state]);
            };
            poll();
        }));
        assert.deepEqual([opened[1] - opened[0], opened[2]], [1, "reconnecting"]);
        backend = await startFakeBackend(stationLikeReply);
        await backend.next((text) => text === "get_cart");
        await page.waitForFunction(() => document.getElementById("connection-state").dataset.state === "connected");
        await page.close();
    });

    test("refresh and the sheet button while offline send nothing and say so", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        await backend.close();
        await page.waitForFunction(() => document.getElementById("connection-state").dataset.state === "offline");
        await page.click("#refresh-button");
        await page.click("#print-barcode-sheet-button");
        await page.waitForSelector("#error-bar", { state: "visible" });
        assert.equal(await page.textContent("#error-bar"), "Not connected to the station: the barcode sheet was not requested.");
        backend = await startFakeBackend(stationLikeReply);
        await backend.next((text) => text === "get_cart");
        await page.close();
    });
});

describe("manufacturers' barcodes", () => {
    const GS = "\x1d";
    const BOX = { key: "09520123456788", scheme: "gs1", gtin: "09520123456788", lot: "LOT7", serial: "SN1",
        expiry: "2028-12-31" };
    const BOX_SCAN = "]d2010952012345678817281231" + "10LOT7" + GS + "21SN1";
    const OLD_BOX = { ...BOX, lot: "OLD1", serial: undefined, expiry: "2025-06-30" };
    const OLD_SCAN = "]d2010952012345678817250630" + "10OLD1";

    // The stand-in knows the box once it has been linked.
    function barcodeReplies() {
        const links = new Map();
        backend.reply = (text) => {
            const box = text === `scan,${BOX_SCAN}` ? BOX : text === `scan,${OLD_SCAN}` ? OLD_BOX : null;
            if (box) {
                const link = links.get(box.key);
                if (!link) {
                    return `Unknown barcode: ${JSON.stringify(box)}`;
                }
                return [`barcode,${JSON.stringify({ ...box, expired: box.expiry < "2026-01-01" })}`,
                    `Successfully added item: ${link.code}, unit: ${link.unit}, qty: ${link.quantity}`];
            }
            if (text.startsWith("link_barcode,")) {
                const [, key, code, unit, quantity] = text.split(",");
                if (code === "BAD") {
                    return `Cannot link barcode ${key}: a product code or unit holds no blanks`;
                }
                links.set(key, { code, unit, quantity });
                return `Linked barcode ${key} to ${code}, unit: ${unit}, qty: ${quantity}`;
            }
            if (text === "scan,]d2BROKEN") {
                return "Unreadable barcode: GS1: the check digit of (01) is wrong";
            }
            return stationLikeReply(text);
        };
    }

    test("Ctrl+] types the separator; an unknown barcode opens the link panel, linking adds the line with the box's data", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        barcodeReplies();
        const from = backend.received.length;
        await page.fill("#barcode-input", "");
        await page.keyboard.type("]d2010952012345678817281231" + "10LOT7");
        await page.keyboard.press("Control+BracketRight");
        await page.keyboard.type("21SN1");
        assert.equal(await page.inputValue("#barcode-input"), "]d2010952012345678817281231" + "10LOT7\u241d21SN1");
        await page.keyboard.press("Enter");
        assert.equal(await backend.next(() => true, from), `scan,${BOX_SCAN}`);

        await page.waitForSelector("#link-panel", { state: "visible" });
        assert.deepEqual(await page.$$eval("#link-barcode > *", (cells) => cells.map((cell) => cell.textContent)),
            ["GTIN", "09520123456788", "Lot", "LOT7", "Expiry", "2028-12-31", "Serial", "SN1"]);
        // The scanner's next scan lands in the panel's field, wherever the focus was.
        await page.click("h1");
        assert.equal(await page.evaluate(() => document.activeElement.id), "link-input");
        await page.keyboard.type("BAD,EA");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.getElementById("link-error").textContent !== "");
        assert.equal(await page.textContent("#link-error"),
            "Cannot link barcode 09520123456788: a product code or unit holds no blanks");
        await page.fill("#link-input", "NOCOMMA");
        await page.click("#link-confirm");
        assert.equal(await page.textContent("#link-error"), "no comma: a scan is code,unit or code,unit,quantity");
        await page.fill("#link-input", "84-1008EA,EA");
        await screenshot(page, "link-panel");
        await page.press("#link-input", "Enter");
        await page.waitForSelector("#link-panel", { state: "hidden" });
        await waitForLog(page, [[BOX_SCAN.replace(GS, "\u241d"), "added"],
            [BOX_SCAN.replace(GS, "\u241d"), "failed: unknown barcode: link it to a store item"]]);
        assert.deepEqual(backend.received.slice(from).filter((text) => !text.startsWith("get_")), [`scan,${BOX_SCAN}`,
            "link_barcode,09520123456788,BAD,EA,1", "link_barcode,09520123456788,84-1008EA,EA,1", `scan,${BOX_SCAN}`]);
        assert.equal(await page.textContent("#scan-log li.is-added .scan-details"), "lot LOT7 · expiry 2028-12-31 · serial SN1");
        assert.ok(await scanFieldReady(page));
        await page.close();
    });

    test("an expired box is added but sounds and stays like a failure; an unreadable barcode says why", async () => {
        const page = await browser.context.newPage();
        await spyOnTones(page);
        const from = backend.received.length;
        await page.goto(pages.url + "/");
        await backend.next((text) => text === "get_cart", from);
        await page.waitForSelector("#cart-items tbody tr");
        barcodeReplies();
        backend.reply(`link_barcode,${BOX.key},84-1008EA,EA,2`);
        await page.fill("#barcode-input", "");
        await typeScan(page, OLD_SCAN);
        await typeScan(page, "]d2BROKEN");
        await waitForLog(page, [["]d2BROKEN", "failed: unreadable barcode: GS1: the check digit of (01) is wrong"],
            [OLD_SCAN, "added, expired 2025-06-30"]]);
        await page.waitForFunction(() => window.tones.length === 4);
        assert.deepEqual(await page.evaluate(() => window.tones),
            [[220, "square"], [220, "square"], [220, "square"], [220, "square"]]);
        assert.equal(await page.isVisible("#scan-log li.is-expired .scan-dismiss"), true);
        assert.equal(await page.isVisible("#link-panel"), false);
        await page.close();
    });
});

describe("sounds", () => {
    async function openSpiedPage() {
        const from = backend.received.length;
        const page = await browser.context.newPage();
        await spyOnTones(page);
        await page.goto(pages.url + "/");
        await backend.next((text) => text === "get_cart", from);
        await page.waitForSelector("#cart-items tbody tr");
        return page;
    }

    test("a high tone for an addition, a low double tone for a failure, and none when muted; muting survives a reload", async () => {
        const page = await openSpiedPage();
        await page.evaluate(() => localStorage.removeItem("kestrion.muted"));
        await page.fill("#barcode-input", "");
        await typeScan(page, "84-1008EA,EA,1");
        await waitForLog(page, [["84-1008EA,EA,1", "added"]]);
        await typeScan(page, "NOCOMMA");
        await page.waitForFunction(() => window.tones.length === 3);
        assert.deepEqual(await page.evaluate(() => window.tones), [[1320, "sine"], [220, "square"], [220, "square"]]);
        assert.deepEqual(await page.evaluate(() => window.flashes), ["flash-ok", "flash-fail"]);

        await page.click("#mute-switch");
        assert.equal(await page.evaluate(() => localStorage.getItem("kestrion.muted")), "1");
        await page.reload();
        await page.waitForSelector("#cart-items tbody tr");
        assert.equal(await page.isChecked("#mute-switch"), true);
        await page.fill("#barcode-input", "");
        await typeScan(page, "NOCOMMA");
        await typeScan(page, "84-1008EA,EA,1");
        await page.waitForFunction(() => document.querySelectorAll("#scan-log li.is-added").length === 1);
        assert.deepEqual(await page.evaluate(() => window.tones), []);

        await page.click("#mute-switch");
        await page.reload();
        await page.waitForSelector("#cart-items tbody tr");
        assert.equal(await page.isChecked("#mute-switch"), false);
        await page.close();
    });
});

describe("barcode sheet", () => {
    test("the sheet button sends the table's lines and opens the sheet in a new tab", async () => {
        const { page, logs } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        const from = backend.received.length;
        const [tab] = await Promise.all([page.context().waitForEvent("page"), page.click("#print-barcode-sheet-button")]);
        const request = "create_barcodes_from_cart,84-1008EA,EA,2,B2,CS,3";
        assert.equal(await backend.next(() => true, from), request);
        assert.ok(logs.includes(request));
        await tab.waitForLoadState();
        assert.equal(new URL(tab.url()).pathname, `/barcodes/${SHEET_REPLY}`);
        assert.equal(await page.isVisible("#sheet-link-bar"), false);
        await tab.close();
        await page.close();
    });

    test("with an empty table the sheet button only warns", async () => {
        backend.reply = (text) => (text === "get_cart" ? JSON.stringify(EMPTY_CART) : stationLikeReply(text));
        const { page } = await openPage();
        const alerts = [];
        page.on("dialog", (dialog) => {
            alerts.push([dialog.type(), dialog.message()]);
            dialog.accept();
        });
        const from = backend.received.length;
        await page.click("#print-barcode-sheet-button");
        assert.deepEqual(alerts, [["alert", "No items in the cart to create barcodes for."]]);
        await page.click("#refresh-button");
        assert.equal(await backend.next(() => true, from), "get_cart");
        await page.close();
    });

    test("a cart whose text holds barcodes_ is taken for a sheet path", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        const odd = { ...CART, items: [{ ...CART.items[0], name: "barcodes_ kit" }] };
        const [tab] = await Promise.all([page.context().waitForEvent("page"), backend.push(JSON.stringify(odd))]);
        assert.ok(new URL(tab.url()).pathname.startsWith("/barcodes/"));
        assert.equal((await tableRows(page)).length, 2);
        await tab.close();
        await page.close();
    });
});

describe("blocked sheet tab", () => {
    test("when the browser blocks the new tab the sheet is offered as a link", async () => {
        const { page } = await openPage({ popupsBlocked: true });
        await page.waitForSelector("#cart-items tbody tr");
        const from = backend.received.length;
        await page.click("#print-barcode-sheet-button");
        await backend.next((text) => text.startsWith("create_barcodes_from_cart,"), from);
        await page.waitForSelector("#sheet-link-bar", { state: "visible" });
        const link = await page.$eval("#sheet-link-bar a", (a) => [a.getAttribute("href"), a.target, a.textContent]);
        assert.deepEqual(link, [`/barcodes/${SHEET_REPLY}`, "_blank", `/barcodes/${SHEET_REPLY}`]);
        await screenshot(page, "operator-page-blocked-sheet");
        // The link itself is a plain link; the operator's click opens the sheet.
        const [tab] = await Promise.all([page.context().waitForEvent("page"), page.click("#sheet-link-bar a")]);
        await tab.waitForLoadState();
        assert.equal(new URL(tab.url()).pathname, `/barcodes/${SHEET_REPLY}`);
        await tab.close();
        await page.close();
    });
});
