// The history page at the real station against the store simulator: the day's scans with their
// states and totals, the state filter, the CSV download; and the operator page's banner while the
// scan journal cannot be used.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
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
        // The cart read after the additions showed both in the cart.
        assert.deepEqual(scans.map((r) => r[5]), ["refused", "failed", "confirmed", "confirmed"]);
        assert.deepEqual(scans[0].slice(1, 7), ["30-5012BX,BX,-4", "", "", "", "refused", "Invalid quantity"]);
        assert.deepEqual(scans[1].slice(1, 7), ["22-4410BX,BX,1", "22-4410BX", "BX", "1", "failed", replies[2]]);
        assert.deepEqual(scans[3].slice(1, 7),
            ["84-1008EA,EA,2", "84-1008EA", "EA", "2", "confirmed",
                "Successfully added item: 84-1008EA, unit: EA, qty: 2; In the cart: expected 2, the cart holds 2"]);
        assert.ok(all.some((r) => r[5] === "cart" && /^2 lines, total /.test(r[6])), "the cart read after the scans");
        assert.equal(await page.textContent("#total-added"), "2");
        assert.equal(await page.textContent("#total-quantity"), "5");
        assert.equal(await page.textContent("#total-failed"), "1");

        await page.selectOption("#state-filter", "confirmed");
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
        assert.match(csv, /\r\n[^\r\n]*,"84-1008EA,EA,2",84-1008EA,EA,2,confirmed,/);

        // Another day: nothing scanned, the totals say so.
        await page.click("#previous-day");
        await page.waitForFunction((d) => document.body.dataset.loaded !== d, day);
        assert.equal((await rows()).length, 0);
        assert.equal(await page.isVisible("#history-empty"), true);
        assert.equal(await page.textContent("#total-added"), "0");
        await page.close();
    });
});

describe("states a cart read gives", { skip }, () => {
    test("each state is counted in the totals and can be shown alone", LONG, async () => {
        const sim = await startStoreSim();
        const dir = makeTempDir("journal-states");
        const file = path.join(dir, "kestrion.db");
        const env = { "APP_journal.path": file };
        // A first start makes the journal file; its rows are then written as the station writes
        // them, in every state an addition can end in.
        assert.equal((await (await startStation(sim, { credentials: CREDENTIALS, env })).stop()).code, 0);
        const rows = [
            ["84-1008EA", 2, "added"], ["84-1009EA", 3, "confirmed"], ["84-1010EA", 4, "confirmed"],
            ["84-1011EA", 5, "unchecked"], ["84-1012EA", 6, "not in cart"], ["84-1013EA", 7, "unclear"],
            ["84-1014EA", 8, "failed"], ["84-1015EA", 9, "not checked"],
        ];
        execFileSync("/usr/bin/python3", ["-c", `
import json, sqlite3, sys, time
db = sqlite3.connect(sys.argv[1])
now = int(time.time() * 1000)
for i, (code, qty, state) in enumerate(json.loads(sys.argv[2])):
    db.execute("INSERT INTO entries (time_ms, kind, scan, product_code, unit, quantity, state, detail) "
               "VALUES (?, 'addition', ?, ?, 'EA', ?, ?, '')", (now - 1000 + i, f"{code},EA,{qty}", code, qty, state))
# A cart read after them, as its lines: the station's cart check finds nothing left to settle.
db.execute("INSERT INTO entries (time_ms, kind, state, line_count, total, cart_lines) VALUES (?, 'cart', 'cart', 0, 0, '[]')",
           (now - 500,))
db.commit()
`, file, JSON.stringify(rows)]);
        const station = await startStation(sim, { credentials: CREDENTIALS, env });
        const browser = await launchBrowser();
        try {
            const page = await browser.context.newPage();
            await page.goto(station.url + "/history");
            await page.waitForFunction(() => document.body.dataset.loaded);
            const totals = {};
            for (const id of ["added", "quantity", "confirmed", "unchecked", "not-in-cart", "unclear", "failed",
                "not-checked"]) {
                totals[id] = await page.textContent("#total-" + id);
            }
            // Lines added: those the store took, confirmed or not yet checked against a cart.
            assert.deepEqual(totals, {
                added: "3", quantity: "9", confirmed: "2", unchecked: "1", "not-in-cart": "1", unclear: "1",
                failed: "1", "not-checked": "1",
            });
            assert.equal(await page.isVisible("#not-checked-total"), true, "shown on a day with such rows");
            for (const [code, , state] of rows) {
                await page.selectOption("#state-filter", state);
                const shown = await page.$$eval("#history-rows tr", (trs) => trs.map((tr) =>
                    [tr.querySelector(".code").textContent, tr.querySelector(".state").textContent]));
                const expected = rows.filter((r) => r[2] === state).map((r) => [r[0], r[2]]).reverse();
                assert.deepEqual(shown, expected, state);
                assert.ok(shown.some((r) => r[0] === code));
            }
            await page.selectOption("#state-filter", "all");
            // The day before has no rows of the older name: their total is not shown.
            await page.click("#previous-day");
            await page.waitForFunction(() => document.getElementById("history-rows").children.length === 0);
            assert.equal(await page.isVisible("#not-checked-total"), false);
        } finally {
            await browser.close();
            assert.equal((await station.stop()).code, 0);
            await sim.stop();
            fs.rmSync(dir, { recursive: true, force: true });
        }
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
