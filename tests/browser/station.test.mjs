// The pages against the real station and the store simulator: from an empty directory through
// the administrator page, the restart into operator mode, scanning, refresh and the sheet.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import {
    blockPopups, haveStation, haveStoreSim, launchBrowser, recordConsole, screenshot, startStation, startStoreSim, waitFor,
} from "./support.mjs";

const USER = "demo";
const PASSWORD = "demo1234";
const RESTART_TIMEOUT_MS = 90_000;

const skip = haveStation && haveStoreSim ? false : "needs the kestrion and store_sim executables";

describe("the station in a browser", { skip }, () => {
    let sim;
    let station;
    let browser;
    let page;
    let logs;

    before(async () => {
        sim = await startStoreSim();
        station = await startStation(sim);
        browser = await launchBrowser();
    });

    after(async () => {
        await browser?.close();
        if (station) {
            const status = await station.stop();
            assert.deepEqual(status, { code: 0, signal: null }, `station output:\n${station.output.stdout}\n${station.output.stderr}`);
            const console = station.output.stdout + station.output.stderr;
            assert.ok(!console.includes(PASSWORD), "the station's console shows the password");
        }
        await sim?.stop();
    });

    async function tableRows(target = page) {
        return target.$$eval("#cart-items tbody tr", (rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
    }

    // The operator page has its cart once the first cart reply was shown.
    async function waitForCart(target) {
        await target.waitForFunction(() => document.querySelector("#cart-items tbody").dataset.loaded === "true", null,
            { timeout: RESTART_TIMEOUT_MS });
    }

    async function scan(text) {
        await page.fill("#barcode-input", text);
        await page.press("#barcode-input", "Enter");
    }

    async function quantityInTable(code) {
        return (await tableRows()).filter((row) => row[0] === code).reduce((sum, row) => sum + Number(row[4]), 0);
    }

    async function quantityAtStore(code) {
        const { lines } = await sim.cart(USER);
        return lines.filter((line) => line.code === code).reduce((sum, line) => sum + line.qty, 0);
    }

    test("the administrator page saves the account and reloads into the operator page", async () => {
        assert.ok(!fs.existsSync(station.credentialsFile));
        page = await browser.context.newPage();
        logs = recordConsole(page);
        await page.goto(station.url + "/");
        assert.equal(await page.title(), "Admin - Enter Tarncrest Credentials");
        await waitFor(() => logs.includes("Admin WebSocket connection open!"), { what: "the admin connection" });
        await screenshot(page, "station-admin-page");
        await page.fill("#username", `  ${USER} `);
        await page.fill("#password", ` ${PASSWORD}  `);
        await page.click("button[type=submit]");
        await page.waitForFunction(() => document.title === "Kestrion - Brindlecourt", null, { timeout: RESTART_TIMEOUT_MS });
        assert.deepEqual(JSON.parse(fs.readFileSync(station.credentialsFile, "utf8")), { password: PASSWORD, username: USER });
        assert.ok(logs.includes("Credentials created successfully!"));
        assert.ok(logs.includes(`Sent: create_credentials,${USER}`));
        assert.ok(!logs.some((line) => line.includes(PASSWORD)), "the browser console shows the password");
        await waitForCart(page);
    });

    test("scans go into the store cart and the table shows it", async () => {
        await scan("84-1008EA,EA,2");
        await waitFor(async () => (await quantityInTable("84-1008EA")) === 2, { what: "two units in the table" });
        assert.equal(await quantityAtStore("84-1008EA"), 2);

        // Blanks inside the scan and no quantity: one more unit.
        await scan(" 84- 1008EA , EA ");
        await waitFor(async () => (await quantityAtStore("84-1008EA")) === 3, { what: "a third unit at the store" });
        await waitFor(async () => (await quantityInTable("84-1008EA")) === 3, { what: "three units in the table" });
        const row = (await tableRows()).find((cells) => cells[0] === "84-1008EA");
        assert.match(row[5], /^\$\d+\.\d\d$/);
        assert.match(row[6], /^\$\d+\.\d\d$/);
        assert.equal(await page.isEnabled("#barcode-input"), true);
        assert.equal(await page.evaluate(() => document.activeElement.id), "barcode-input");
        assert.equal(await page.isVisible("#error-bar"), false);
        await screenshot(page, "station-operator-page");
    });

    test("refresh reads the cart page again", async () => {
        const cartReads = async () => JSON.parse(await sim.get("/__sim/requests"))
            .filter((request) => request.method === "GET" && request.target.startsWith("/cart")).length;
        const before = await cartReads();
        const rows = await tableRows();
        await page.click("#refresh-button");
        await waitFor(async () => (await cartReads()) > before, { what: "another cart read" });
        await waitFor(async () => JSON.stringify(await tableRows()) === JSON.stringify(rows), { what: "the same table" });
    });

    async function checkSheet(tab) {
        await tab.waitForLoadState("load");
        assert.match(new URL(tab.url()).pathname, /^\/barcodes\/barcodes_[A-Za-z0-9]{6}\/barcodes_\d+\.html$/);
        const images = await tab.$$eval("img", (imgs) => imgs.map((img) => [img.complete, img.naturalWidth]));
        assert.ok(images.length >= 1);
        assert.deepEqual(new Set(images.map((image) => image.join())), new Set(["true,232"]));
    }

    test("the sheet button opens the sheet with its codes in a new tab", async () => {
        const [tab] = await Promise.all([browser.context.waitForEvent("page"), page.click("#print-barcode-sheet-button")]);
        await checkSheet(tab);
        await screenshot(tab, "station-barcode-sheet");
        await tab.close();
    });

    test("a refused addition shows in the error bar and scanning goes on", async () => {
        // A quantity past 32 bits passes the page's own check and is refused by the backend.
        await scan("84-1008EA,EA,99999999999");
        await page.waitForSelector("#error-bar", { state: "visible" });
        assert.equal(await page.textContent("#error-bar"), "Invalid quantity");
        await waitFor(() => page.isEnabled("#barcode-input"), { what: "the scan field to come back" });
        assert.equal(await page.isEnabled("#submit-button"), true);
        assert.equal(await page.evaluate(() => document.activeElement.id), "barcode-input");
        assert.equal(await quantityAtStore("84-1008EA"), 3);
        await screenshot(page, "station-error-bar");
    });

    test("when the sheet's tab is blocked the page offers a link to it", async () => {
        const second = await browser.context.newPage();
        await blockPopups(second);
        await second.goto(station.url + "/");
        await waitForCart(second);
        await second.click("#print-barcode-sheet-button");
        await second.waitForSelector("#sheet-link-bar a", { state: "visible" });
        const [tab] = await Promise.all([browser.context.waitForEvent("page"), second.click("#sheet-link-bar a")]);
        await checkSheet(tab);
        await tab.close();
        await second.close();
    });

    test("an unreachable store: the scan waits, the store indicator says why, and scanning goes on", async () => {
        await sim.stop();
        await scan("84-1008EA,EA,1");
        // The station could not reach the store before the post: the scan is kept, not failed.
        await page.waitForFunction(() => document.getElementById("store-state").dataset.state === "connecting", null,
            { timeout: RESTART_TIMEOUT_MS });
        await page.waitForFunction(() => document.querySelector("#scan-log li .scan-state").textContent === "waiting", null,
            { timeout: RESTART_TIMEOUT_MS });
        assert.equal(await page.textContent("#store-state"), "Store not reachable");
        // The station's own word on it follows the reply.
        await page.waitForFunction(() => document.getElementById("store-state").title.startsWith("Failed to send request: "),
            null, { timeout: RESTART_TIMEOUT_MS });
        await waitFor(() => page.isEnabled("#barcode-input"), { what: "the scan field to come back" });
        assert.equal(await page.evaluate(() => document.activeElement.id), "barcode-input");
    });
});
