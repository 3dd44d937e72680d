// The history page at the real station against the store simulator: the day's scans with their
// states and totals, the state filter, the CSV download; and the operator page's banner while the
// scan journal cannot be used.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
    haveStation, haveStoreSim, launchBrowser, makeTempDir, screenshot, startStation, startStoreSim,
} from "./support.mjs";

const CREDENTIALS = { username: "demo", password: "demo1234" };
const LONG = { timeout: 120_000 };

const skip = haveStation && haveStoreSim ? false : "needs the kestrion and store_sim executables";

describe("history page", { skip }, () => {
    let sim;
    let station;
    let browser;

    before(async () => {
        sim = await startStoreSim();
        station = await startStation(sim, { credentials: CREDENTIALS });
        browser = await launchBrowser();
    });

    after(async () => {
        await browser?.close();
        assert.equal((await station?.stop())?.code, 0);
        await sim?.stop();
    });

    // Sends requests the way the operator page does, one reply each.
    async function send(page, requests) {
        return page.evaluate(async (list) => {
            const ws = new WebSocket("ws://127.0.0.1:3030/ws");
            await new Promise((resolve) => { ws.onopen = resolve; });
            const replies = [];
            for (const request of list) {
                const reply = new Promise((resolve) => { ws.onmessage = (event) => resolve(event.data); });
                ws.send(request);
                replies.push(await reply);
            }
            ws.close();
            return replies;
        }, requests);
    }

    test("shows the day's scans with their states and totals, filters them and downloads the CSV", LONG, async () => {
        const page = await browser.context.newPage();
        await page.goto(station.url + "/");
        await page.waitForFunction(() => document.getElementById("connection-state").dataset.state === "connected");
        const replies = [];
        replies.push(...await send(page, ["add_item,84-1008EA,EA,2", "add_item,84-1009EA,CS,3"]));
        await sim.post("/__sim/knobs", { add_to_cart_status: 500 });
        replies.push(...await send(page, ["add_item,22-4410BX,BX,1"]));
        await sim.post("/__sim/knobs", { add_to_cart_status: 0 });
        replies.push(...await send(page, ["add_item,30-5012BX,BX,-4", "get_cart"]));
        assert.match(replies[2], /^Failed to submit form: /);

        // The operator page links to the history.
        await Promise.all([page.waitForURL(/\/history/), page.click("#history-link")]);
        await page.waitForFunction(() => document.body.dataset.loaded);
        const rows = () => page.$$eval("#history-rows tr", (trs) => trs.map((tr) =>
            [...tr.querySelectorAll("td")].map((td) => td.textContent)));
        const all = await rows();
        // The operator page reads the cart on its own too: cart reads come between the scans.
        const scans = all.filter((r) => r[5] !== "cart");
        assert.deepEqual(scans.map((r) => r[5]), ["refused", "failed", "added", "added"]);
        assert.deepEqual(scans[0].slice(1, 7), ["30-5012BX,BX,-4", "", "", "", "refused", "Invalid quantity"]);
        assert.deepEqual(scans[1].slice(1, 7), ["22-4410BX,BX,1", "22-4410BX", "BX", "1", "failed", replies[2]]);
        assert.deepEqual(scans[3].slice(1, 7),
            ["84-1008EA,EA,2", "84-1008EA", "EA", "2", "added", "Successfully added item: 84-1008EA, unit: EA, qty: 2"]);
        assert.ok(all.some((r) => r[5] === "cart" && /^2 lines, total /.test(r[6])), "the cart read after the scans");
        assert.equal(await page.textContent("#total-added"), "2");
        assert.equal(await page.textContent("#total-quantity"), "5");
        assert.equal(await page.textContent("#total-failed"), "1");

        await page.selectOption("#state-filter", "added");
        assert.deepEqual((await rows()).map((r) => r[2]), ["84-1009EA", "84-1008EA"]);
        await page.selectOption("#state-filter", "failed");
        assert.deepEqual((await rows()).map((r) => r[2]), ["22-4410BX"]);
        await page.selectOption("#state-filter", "all");
        await screenshot(page, "history-page");

        const day = await page.inputValue("#day-picker");
        const [download] = await Promise.all([page.waitForEvent("download"), page.click("#export-button")]);
        assert.equal(download.suggestedFilename(), `kestrion-history-${day}-${day}.csv`);
        const csv = fs.readFileSync(await download.path(), "utf8");
        assert.ok(csv.startsWith("\uFEFFtime,scan,product_code,unit,quantity,state,detail,store_status,duration_ms,lot,expiry,serial\r\n"));
        assert.equal(csv.trimEnd().split("\r\n").length, all.length + 1);
        assert.match(csv, /\r\n[^\r\n]*,"84-1008EA,EA,2",84-1008EA,EA,2,added,/);

        // Another day: nothing scanned, the totals say so.
        await page.click("#previous-day");
        await page.waitForFunction((d) => document.body.dataset.loaded !== d, day);
        assert.equal((await rows()).length, 0);
        assert.equal(await page.isVisible("#history-empty"), true);
        assert.equal(await page.textContent("#total-added"), "0");
        await page.close();
    });
});

describe("scan journal unavailable", { skip }, () => {
    test("the operator page shows the yellow banner while scans still go to the store", LONG, async () => {
        const sim = await startStoreSim();
        const dir = makeTempDir("journal");
        const file = path.join(dir, "kestrion.db");
        const bytes = crypto.randomBytes(4096);
        fs.writeFileSync(file, bytes);
        const station = await startStation(sim, { credentials: CREDENTIALS, env: { "APP_journal.path": file } });
        const browser = await launchBrowser();
        try {
            const page = await browser.context.newPage();
            await page.goto(station.url + "/");
            await page.waitForFunction(() => !document.getElementById("journal-bar").hidden, null, LONG);
            assert.match(await page.textContent("#journal-bar"), /^Scan journal unavailable: .*is not a readable database/);
            const bar = await page.$eval("#journal-bar", (el) => getComputedStyle(el).backgroundColor);
            assert.equal(bar, "rgb(255, 255, 0)");
            await page.fill("#barcode-input", "84-1008EA,EA,2");
            await page.press("#barcode-input", "Enter");
            const deadline = Date.now() + 60_000;
            while ((await sim.cart()).lines.length === 0 && Date.now() < deadline) {
                await new Promise((resolve) => setTimeout(resolve, 50));
            }
            assert.equal((await sim.cart()).lines.length, 1);
            assert.ok(fs.readFileSync(file).equals(bytes), "the file is left as it was");
        } finally {
            await browser.close();
            await station.stop();
            await sim.stop();
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });
});
