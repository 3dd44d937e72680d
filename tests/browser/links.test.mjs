// The linked barcodes page at the real station against the store simulator: links made over the
// WebSocket listed with what their barcodes said, edited and removed from the page, exported as
// CSV, an import with bad rows refused whole, and the export imported into a fresh station.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
    haveStation, haveStoreSim, launchBrowser, makeTempDir, screenshot, startStation, startStoreSim,
} from "./support.mjs";

const CREDENTIALS = { username: "demo", password: "demo1234" };
const LONG = { timeout: 120_000 };
const GS = "\x1d";

const GS1_SCAN = "]d2010952012345678817281231" + "10LOT7" + GS + "21SN1";
const HIBC_SCAN = "+A99912345670/$$3281231LOT9Q";

const skip = haveStation && haveStoreSim ? false : "needs the kestrion and store_sim executables";

// Sends requests over a WebSocket of the page's origin, one reply each ("status,"/"journal,"
// texts come unasked and are passed over).
async function send(page, requests) {
    return page.evaluate(async (list) => {
        const ws = new WebSocket("ws://127.0.0.1:3030/ws");
        await new Promise((resolve) => { ws.onopen = resolve; });
        const replies = [];
        for (const request of list) {
            const reply = new Promise((resolve) => {
                ws.onmessage = (event) => {
                    if (!/^(status|journal),/.test(event.data)) {
                        resolve(event.data);
                    }
                };
            });
            ws.send(request);
            replies.push(await reply);
        }
        ws.close();
        return replies;
    }, requests);
}

async function links(page) {
    const [reply] = await send(page, ["get_links"]);
    assert.match(reply, /^links,/);
    return JSON.parse(reply.substring("links,".length));
}

function rows(page) {
    return page.$$eval("#links-rows tr", (trs) => trs.map((tr) =>
        [...tr.querySelectorAll("td:not(.actions)")].map((td) => td.textContent)));
}

// Waits for the page to have read the list again after `before` reads.
async function reloaded(page, before) {
    await page.waitForFunction((n) => Number(document.body.dataset.loaded) > n, before);
}

const loadCount = (page) => page.evaluate(() => Number(document.body.dataset.loaded || 0));

describe("linked barcodes page", { skip }, () => {
    let sim;
    let station;
    let browser;
    let page;
    let exported;
    const journalDirs = [];

    before(async () => {
        sim = await startStoreSim();
        station = await startStation(sim, { credentials: CREDENTIALS });
        browser = await launchBrowser();
        page = await browser.context.newPage();
    });

    after(async () => {
        await browser?.close();
        if (station) {
            assert.equal((await station.stop()).code, 0);
        }
        await sim?.stop();
        for (const dir of journalDirs) {
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });

    test("lists the links with their barcodes' data, edits one and removes one", LONG, async () => {
        await page.goto(station.url + "/links");
        await page.waitForFunction(() => document.body.dataset.loaded);
        assert.equal(await page.isVisible("#links-empty"), true);
        assert.equal(await page.isVisible("#connection-bar"), false);

        // A scanned barcode that is not linked yet: its link, sent next on that connection, keeps what it said.
        const replies = await send(page, [
            "scan," + GS1_SCAN, "link_barcode,09520123456788,84-1008EA,EA,2",
            "scan," + HIBC_SCAN, "link_barcode,+A99912345670,84-1008EA,CS,1",
            "link_barcode,09520123456795,22-4410BX,BX,3",
        ]);
        assert.match(replies[0], /^Unknown barcode: /);
        assert.match(replies[2], /^Unknown barcode: /);
        assert.deepEqual([replies[1], replies[3], replies[4]], [
            "Linked barcode 09520123456788 to 84-1008EA, unit: EA, qty: 2",
            "Linked barcode +A99912345670 to 84-1008EA, unit: CS, qty: 1",
            "Linked barcode 09520123456795 to 22-4410BX, unit: BX, qty: 3",
        ]);
        const hibc = JSON.parse(replies[2].substring("Unknown barcode: ".length));

        await page.reload();
        await page.waitForFunction(() => document.body.dataset.loaded);
        const shown = await rows(page);
        assert.deepEqual(shown.map((r) => r.slice(0, 7)), [
            ["+A99912345670", hibc.product, "LOT9", "2028-12-31", "84-1008EA", "CS", "1"],
            ["09520123456788", "09520123456788", "LOT7", "2028-12-31", "84-1008EA", "EA", "2"],
            ["09520123456795", "", "", "", "22-4410BX", "BX", "3"],
        ]);
        assert.ok(shown.every((r) => /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(r[7])), shown.map((r) => r[7]).join());
        assert.equal(await page.isVisible("#links-empty"), false);

        // Edit: the quantity changes, what the barcode said stays.
        const gs1Row = page.locator('#links-rows tr[data-key="09520123456788"]');
        await gs1Row.getByRole("button", { name: "Edit" }).click();
        await gs1Row.getByLabel("Quantity").fill("5");
        let count = await loadCount(page);
        await gs1Row.getByRole("button", { name: "Save" }).click();
        await reloaded(page, count);
        assert.equal(await page.textContent("#message-text"), "Linked barcode 09520123456788 to 84-1008EA, unit: EA, qty: 5");
        assert.equal(await page.getAttribute("#message", "data-kind"), "ok");
        assert.equal(await gs1Row.locator("td.quantity").textContent(), "5");
        const edited = (await links(page)).find((l) => l.key === "09520123456788");
        assert.deepEqual([edited.product_code, edited.unit, edited.quantity, edited.barcode.lot], ["84-1008EA", "EA", 5, "LOT7"]);

        // A refused edit says why and changes nothing.
        await gs1Row.getByRole("button", { name: "Edit" }).click();
        await gs1Row.getByLabel("Quantity").fill("0");
        count = await loadCount(page);
        await gs1Row.getByRole("button", { name: "Save" }).click();
        await reloaded(page, count);
        assert.match(await page.textContent("#message-text"), /^Cannot link barcode 09520123456788: |^Invalid quantity$/);
        assert.equal(await page.getAttribute("#message", "data-kind"), "fail");
        assert.equal((await links(page)).find((l) => l.key === "09520123456788").quantity, 5);

        // Remove, after the confirmation.
        page.once("dialog", (dialog) => dialog.accept());
        count = await loadCount(page);
        await page.locator('#links-rows tr[data-key="09520123456795"]').getByRole("button", { name: "Remove" }).click();
        await reloaded(page, count);
        assert.equal(await page.textContent("#message-text"), "Removed the link of barcode 09520123456795");
        assert.deepEqual((await rows(page)).map((r) => r[0]), ["+A99912345670", "09520123456788"]);
        assert.deepEqual((await links(page)).map((l) => l.key), ["+A99912345670", "09520123456788"]);
        await screenshot(page, "links-page");
    });

    test("downloads the exact CSV and refuses an import with bad rows as a whole", LONG, async () => {
        const [download] = await Promise.all([page.waitForEvent("download"), page.click("#export-link")]);
        assert.equal(download.suggestedFilename(), "kestrion-links.csv");
        const dir = makeTempDir("links");
        journalDirs.push(dir);
        exported = path.join(dir, "kestrion-links.csv");
        await download.saveAs(exported);
        assert.equal(fs.readFileSync(exported, "utf8"),
            "\uFEFFkey,product_code,unit,quantity\r\n"
            + "\"'+A99912345670\",84-1008EA,CS,1\r\n"
            + "09520123456788,84-1008EA,EA,5\r\n");

        const bad = path.join(dir, "bad.csv");
        fs.writeFileSync(bad, "key,product_code,unit,quantity\r\n"
            + "09520123456795,22-4410BX,BX,3\r\n"
            + "09520123456789,84-1008EA,EA,1\r\n"
            + "+A99912345670,84-1008EA,EA,x; y\r\n");
        const before = await links(page);
        const count = await loadCount(page);
        await page.setInputFiles("#import-file", bad);
        await reloaded(page, count);
        assert.equal(await page.textContent("#message-text"), "Import refused, nothing was changed:");
        const refused = await page.$$eval("#refused-rows li", (items) => items.map((li) => li.textContent));
        assert.equal(refused.length, 2, refused.join(" | "));
        assert.match(refused[0], /^row 3: ./);
        assert.equal(refused[1], "row 4: the quantity \"x; y\" is not a whole number");
        assert.deepEqual(await links(page), before);
    });

    test("a fresh station takes the exported file; the page reconnects to it", LONG, async () => {
        const port = station.port;
        assert.equal((await station.stop()).code, 0);
        station = null;
        await page.waitForSelector("#connection-bar", { state: "visible" });
        assert.equal(await page.textContent("#connection-bar"), "Not connected to the station");

        // Same address (so the page's origin stays allowed), an empty journal of its own.
        const dir = makeTempDir("journal");
        journalDirs.push(dir);
        station = await startStation(sim, {
            credentials: CREDENTIALS, port, env: { "APP_journal.path": path.join(dir, "kestrion.db") },
        });
        await page.waitForSelector("#connection-bar", { state: "hidden", timeout: 30_000 });
        await page.waitForSelector("#links-empty", { state: "visible" });

        const count = await loadCount(page);
        await page.setInputFiles("#import-file", exported);
        await reloaded(page, count);
        assert.equal(await page.textContent("#message-text"), "Imported 2 links");
        assert.deepEqual((await links(page)).map((l) => [l.key, l.product_code, l.unit, l.quantity]), [
            ["+A99912345670", "84-1008EA", "CS", 1],
            ["09520123456788", "84-1008EA", "EA", 5],
        ]);
        assert.deepEqual((await rows(page)).map((r) => [r[0], r[4], r[5], r[6]]), [
            ["+A99912345670", "84-1008EA", "CS", "1"],
            ["09520123456788", "84-1008EA", "EA", "5"],
        ]);
    });
});
