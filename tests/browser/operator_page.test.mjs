// The operator page's structure and script in Chromium, against a stand-in backend on the
// station's WebSocket port, so every reply the backend can give is put to the page exactly.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { blockPopups, launchBrowser, recordConsole, screenshot, startFakeBackend, startPageServer, waitFor } from "./support.mjs";

const CART = {
    total_items: 2,
    total_price: 43.5,
    items: [
        { product_code: "84-1008EA", name: "Gauze <b>pads</b> & tape", manufacturer: "Medline", unit: "EA",
            quantity: 2, unit_price: 3, total_price: 6.0 },
        { product_code: "B2", name: "Nitrile gloves", manufacturer: "Acme", unit: "CS",
            quantity: 3, unit_price: 12.5, total_price: 37.5 },
    ],
};
const EMPTY_CART = { total_items: 0, total_price: 0.0, items: [] };
const SHEET_REPLY = "barcodes_Ab3dE9/barcodes_1765900000.html";

let browser;
let pages;
let backend;

// By default the stand-in answers like the station: carts for get_cart, success for additions.
function stationLikeReply(text) {
    if (text.startsWith("get_cart")) {
        return JSON.stringify(CART);
    }
    if (text.startsWith("add_item,")) {
        const [, code, unit, qty] = text.split(",");
        return `Successfully added item: ${code}, unit: ${unit}, qty: ${qty}`;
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
            input: ["text", "form-control", "Scan Barcode Here", "84-1008EA,EA,2"],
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
    test("the first cart reply fills the table as text with two-decimal prices and empties the scan field", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        assert.deepEqual(await tableRows(page), [
            ["84-1008EA", "Gauze <b>pads</b> & tape", "Medline", "EA", "2", "$3.00", "$6.00"],
            ["B2", "Nitrile gloves", "Acme", "CS", "3", "$12.50", "$37.50"],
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

    test("replies that are not carts leave the table alone and are only logged", async () => {
        const { page, logs } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        for (const reply of ["Error scraping cart info: Cart item count not found", "Unknown message type",
            "{\"items\":\"none\"}", "State changed to Public"]) {
            backend.push(reply);
            await waitFor(() => logs.includes(`Message from server: ${reply}`), { what: reply });
        }
        await waitFor(() => logs.filter((line) => line.startsWith("Failed to parse message:")).length === 4,
            { what: "the parse failures to be logged" });
        assert.equal(await page.isVisible("#error-bar"), false);
        assert.equal((await tableRows(page)).length, 2);
        await page.close();
    });
});

describe("scanning", () => {
    const scans = [
        ["84-1008EA,EA,2", "add_item,84-1008EA,EA,2"],
        ["84-1008EA,EA", "add_item,84-1008EA,EA,1"],
        ["84-1008EA,EA,", "add_item,84-1008EA,EA,1"],
        ["84-1008EA,EA,3x", "add_item,84-1008EA,EA,3"],
        ["84-1008EA,EA,0", "add_item,84-1008EA,EA,0"],
        ["84- 1008EA , EA , 2", "add_item,84-1008EA,EA,2"],
        ["\t84-1008EA,\tEA,12 \t", "add_item,84-1008EA,EA,12"],
        ["84-1008EA,EA,2,extra", "add_item,84-1008EA,EA,2"],
        ["84-1008EA", "add_item,84-1008EA,undefined,1"],
    ];
    for (const [scan, request] of scans) {
        test(`Enter on ${JSON.stringify(scan)} sends ${request}, then the cart is fetched and scanning goes on`, async () => {
            const { page } = await openPage();
            await page.waitForSelector("#cart-items tbody tr");
            // Hold the addition's reply so the disabled state can be seen.
            let release;
            const held = new Promise((resolve) => { release = resolve; });
            backend.reply = (text) => {
                if (text.startsWith("add_item,")) {
                    held.then(() => backend.push(stationLikeReply(text)));
                    return undefined;
                }
                return stationLikeReply(text);
            };
            await page.fill("#barcode-input", scan);
            const from = backend.received.length;
            await page.press("#barcode-input", "Enter");
            assert.equal(await backend.next(() => true, from), request);
            assert.deepEqual(await controlsEnabled(page), [false, false]);
            release();
            assert.equal(await backend.next(() => true, from + 1), "get_cart");
            await waitFor(async () => (await controlsEnabled(page)).every(Boolean), { what: "the controls to come back" });
            assert.ok(await scanFieldFocused(page));
            await page.close();
        });
    }

    test("a scan of only blanks sends nothing and keeps the controls enabled", async () => {
        const { page } = await openPage();
        await page.waitForSelector("#cart-items tbody tr");
        const from = backend.received.length;
        await page.fill("#barcode-input", "  \t ");
        await page.press("#barcode-input", "Enter");
        await page.click("#submit-button");
        // A refresh afterwards proves the page's requests arrive in order and nothing came before it.
        await page.click("#refresh-button");
        assert.equal(await backend.next(() => true, from), "get_cart");
        assert.deepEqual(await controlsEnabled(page), [true, true]);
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
    // The backend turns an addition down with these; the page shows them and lets the operator scan on.
    const refusals = [
        ["84-1008EA,EA,x", "add_item,84-1008EA,EA,NaN", "Invalid quantity"],
        ["84-1008EA,EA,2", "add_item,84-1008EA,EA,2", "Invalid add_item message format"],
        ["84-1008EA,EA,2", "add_item,84-1008EA,EA,2", "Failed to submit form: Failed to send request: Couldn't connect to server"],
    ];
    for (const [scan, request, reply] of refusals) {
        test(`"${reply}" is shown and the scan field is ready again`, async () => {
            const { page } = await openPage();
            await page.waitForSelector("#cart-items tbody tr");
            backend.reply = (text) => (text.startsWith("add_item,") ? reply : stationLikeReply(text));
            await page.fill("#barcode-input", scan);
            const from = backend.received.length;
            await page.press("#barcode-input", "Enter");
            assert.equal(await backend.next(() => true, from), request);
            await page.waitForSelector("#error-bar", { state: "visible" });
            assert.equal(await page.textContent("#error-bar"), reply);
            await waitFor(async () => (await controlsEnabled(page)).every(Boolean), { what: "the controls to come back" });
            assert.ok(await scanFieldFocused(page));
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
        await waitFor(async () => (await controlsEnabled(page)).every(Boolean), { what: "the controls to come back" });
        assert.equal(await page.isVisible("#error-bar"), true);
        assert.equal(await page.textContent("#error-bar"), error);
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
