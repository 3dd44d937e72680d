// Scanning at the real station against the store simulator: a wedge scanner typing faster than the
// store answers, the station restarted in the middle of a queue, store failures, bad scans, sounds.
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, beforeEach, describe, test } from "node:test";
import {
    haveStation, haveStoreSim, launchBrowser, screenshot, spyOnTones, startStation, startStoreSim, waitFor,
} from "./support.mjs";

const CREDENTIALS = { username: "demo", password: "demo1234" };
const LONG = { timeout: 120_000 };

const skip = haveStation && haveStoreSim ? false : "needs the kestrion and store_sim executables";

// Twenty lines of the simulator's catalogue, each code and unit once, with different quantities.
const WEDGE_SCANS = [
    "84-1008EA,EA,1", "84-1008EA,CS,2", "84-1009EA,EA,3", "84-1009EA,CS,4", "22-4410BX,BX,5",
    "22-4410BX,CS,6", "30-5012BX,BX,7", "30-5012BX,CS,8", "30-5105BX,BX,9", "30-5105BX,CS,10",
    "41-2201BX,BX,11", "41-2201BX,CS,12", "55-7300BX,BX,13", "55-7300BX,CS,14", "62-1150BX,BX,15",
    "62-1150BX,CS,16", "70-3344EA,EA,17", "70-3344EA,CS,18", "73-0900CS,CS,19", "80-6120BX,BX,20",
];

describe("scanning at the station", { skip }, () => {
    let sim;
    let station;
    let browser;
    let page;

    before(async () => {
        // Some scans here carry made-up codes ("RS-1", "DROP-1") that only such a store adds.
        sim = await startStoreSim({ unknownCodes: "add" });
        station = await startStation(sim, { credentials: CREDENTIALS });
        browser = await launchBrowser();
    });

    after(async () => {
        await browser?.close();
        await station?.stop();
        await sim?.stop();
    });

    beforeEach(async () => {
        await sim.post("/__sim/knobs", { delay_ms: 0, delay_jitter_ms: 0, delay_path: "", close_path: "" });
    });

    async function openPage() {
        await page?.close();
        page = await browser.context.newPage();
        await spyOnTones(page);
        await page.goto(station.url + "/");
        await page.waitForFunction(() => document.getElementById("connection-state").dataset.state === "connected");
        await page.waitForFunction(() => document.querySelector("#cart-items tbody").dataset.loaded === "true", null, LONG);
        await page.evaluate(() => localStorage.removeItem("kestrion.muted"));
        return page;
    }

    // As a keyboard-wedge scanner types: each character 2 ms apart, Enter, the next scan 50 ms later.
    async function wedge(text) {
        await page.keyboard.type(text, { delay: 2 });
        await page.keyboard.press("Enter");
        await sleep(50);
    }

    async function logEntries() {
        return page.$$eval("#scan-log li", (items) => items.map((item) =>
            [item.querySelector(".scan-text").textContent, item.querySelector(".scan-state").textContent]));
    }

    async function waitForLog(expected) {
        let seen = [];
        try {
            await waitFor(async () => {
                seen = await logEntries();
                return JSON.stringify(seen) === JSON.stringify(expected);
            }, { ...LONG, what: `the scan log ${JSON.stringify(expected)}` });
        } catch (error) {
            error.message += `; the log shows ${JSON.stringify(seen)}`;
            throw error;
        }
    }

    async function storeLines() {
        return (await sim.cart(CREDENTIALS.username)).lines.map((line) => `${line.code},${line.unit},${line.qty}`);
    }

    async function storeRequests() {
        return JSON.parse(await sim.get("/__sim/requests"));
    }

    async function additionsAtStore(code) {
        return (await storeRequests()).filter((request) => request.target === "/cart/addIndividualList" &&
            request.body.includes(`productCode=${encodeURIComponent(code)}&`)).length;
    }

    test("twenty scans typed at wedge speed into a slow store all land, in order, once each", async () => {
        await openPage();
        assert.deepEqual(await storeLines(), []);
        await sim.post("/__sim/knobs", { delay_ms: 300 });
        for (const scan of WEDGE_SCANS) {
            await wedge(scan);
        }
        // Every keystroke landed: each scan is logged whole, none refused.
        const typed = (await logEntries()).map(([text]) => text);
        assert.deepEqual(typed, WEDGE_SCANS.toReversed());
        assert.equal(await page.isEnabled("#barcode-input"), true);
        await waitForLog(WEDGE_SCANS.toReversed().map((scan) => [scan, "added"]));
        assert.deepEqual(await storeLines(), WEDGE_SCANS);
        await page.waitForFunction((count) => document.querySelectorAll("#cart-items tbody tr").length === count,
            WEDGE_SCANS.length, LONG);
        const table = await page.$$eval("#cart-items tbody tr", (rows) =>
            rows.map((row) => `${row.cells[0].textContent},${row.cells[3].textContent},${row.cells[4].textContent}`));
        assert.deepEqual(table, WEDGE_SCANS);
        assert.equal(await page.textContent("#scan-waiting"), "0 waiting");
    });

    test("the station stopped and started mid-queue: waiting scans go after the reconnect, the one in flight is not re-sent", async () => {
        await openPage();
        await page.fill("#barcode-input", "");
        const scans = ["RS-1,EA,1", "RS-2,EA,1", "RS-3,EA,1", "RS-4,EA,1", "RS-5,EA,1", "RS-6,EA,1"];
        const before = await storeLines();
        // Slow enough that the queue is still long when the station has stopped.
        await sim.post("/__sim/knobs", { delay_ms: 1000 });
        for (const scan of scans) {
            await wedge(scan);
        }
        await waitFor(async () => (await additionsAtStore("RS-2")) === 1, { ...LONG, what: "RS-2 at the store" });
        await station.stop();

        // In scan order: the added ones, the one in flight (not checked), the ones still waiting.
        const notChecked = "not checked: compare with the cart";
        await waitFor(async () => (await logEntries()).some(([, state]) => state === notChecked),
            { ...LONG, what: "the dropped connection to show" });
        const dropped = (await logEntries()).toReversed();
        const inFlight = dropped.findIndex(([, state]) => state === notChecked);
        assert.deepEqual(dropped.map(([, state]) => state), scans.map((_, i) =>
            (i < inFlight ? "added" : i === inFlight ? notChecked : "waiting")));
        assert.ok(inFlight < scans.length - 1, "no scan was left waiting; the station took too long to stop");
        assert.notEqual(await page.getAttribute("#connection-state", "data-state"), "connected");

        // Same address as before, as when the operator starts the program again.
        station = await startStation(sim, { credentials: CREDENTIALS, port: station.port });
        await waitForLog(scans.map((scan, i) => [scan, i === inFlight ? notChecked : "added"]).toReversed());
        assert.equal(await page.getAttribute("#connection-state", "data-state"), "connected");
        // Every other scan is at the store once; the unchecked one at most once (it may or may not have
        // got there before the station went away), and the page never sent it again.
        const lines = (await storeLines()).slice(before.length);
        const unchecked = scans[inFlight];
        assert.deepEqual(lines.filter((line) => line !== unchecked), scans.filter((scan) => scan !== unchecked));
        assert.ok(lines.filter((line) => line === unchecked).length <= 1);
        assert.ok((await additionsAtStore(unchecked.split(",")[0])) <= 1);
        await page.waitForFunction(() => [...document.querySelectorAll("#cart-items tbody tr")]
            .some((row) => row.cells[0].textContent === "RS-6"), null, LONG);
        await screenshot(page, "scanning-after-restart");
    });

    test("bad scans are refused by the station and nothing reaches the store", async () => {
        await openPage();
        await page.fill("#barcode-input", "");
        const requestsBefore = (await storeRequests()).length;
        const consoleBefore = station.output.stdout;
        const bad = [
            ["84-1008EA", "failed: no comma: a scan is code,unit or code,unit,quantity"],
            ["84-1008EA,EA,2,9", "failed: more than three fields"],
            [",EA,2", "failed: empty product code"],
            ["84-1008EA,,2", "failed: empty unit"],
            ["84-1008EA,EA,x", "failed: the quantity does not begin with a digit"],
            ["84-1008EA,EA,0", "failed: the quantity is 0"],
        ];
        for (const [scan] of bad) {
            await wedge(scan);
        }
        // A good scan afterwards proves the page goes on, and bounds what was sent before it.
        await wedge("84-1008EA,EA,1");
        await waitForLog([["84-1008EA,EA,1", "added"], ...bad.toReversed()]);
        assert.deepEqual((await storeRequests()).slice(requestsBefore).filter((r) => r.method === "POST")
            .map((r) => r.target), ["/cart/addIndividualList"]);
        const received = station.output.stdout.slice(consoleBefore.length).split("\n")
            .filter((line) => line.startsWith("Received WebSocket message: scan,"));
        assert.deepEqual(received, [...bad.map(([scan]) => scan), "84-1008EA,EA,1"]
            .map((scan) => `Received WebSocket message: scan,${scan}`));
        assert.equal(await page.isVisible("#error-bar"), false);
        await screenshot(page, "scanning-bad-scans");
    });

    test("a store that drops the addition: it waits for the cart check, is not in the cart, and Send again adds it once", async () => {
        await openPage();
        await page.fill("#barcode-input", "");
        await sim.post("/__sim/knobs", { close_path: "/cart/addIndividualList", delay_ms: 200 });
        await wedge("91-4400EA,EA,2");
        // The post reached the store and no answer came: neither added nor failed.
        await waitForLog([["91-4400EA,EA,2", "no answer from the store: checking the cart"]]);
        assert.equal(await page.isVisible("#scan-log li .scan-again"), false);
        await sim.post("/__sim/knobs", { close_path: "", delay_ms: 0 });
        // The station reads the cart itself and tells the page; the line stays until dismissed.
        await waitForLog([["91-4400EA,EA,2", "not in the cart"]]);
        assert.equal(await additionsAtStore("91-4400EA"), 1, "never sent again by itself");
        assert.equal(await page.isVisible("#scan-log li .scan-dismiss"), true);
        await page.click("#scan-log li .scan-again");
        await waitForLog([["91-4400EA,EA,2", "added"]]);
        await page.waitForFunction(() => document.querySelector("#scan-log li .scan-check").textContent === "in cart",
            null, LONG);
        assert.equal(await additionsAtStore("91-4400EA"), 2);
        assert.deepEqual((await storeLines()).filter((line) => line.startsWith("91-4400EA,")), ["91-4400EA,EA,2"]);
    });

    test("a cart that cannot be read shows in the error bar", async () => {
        await openPage();
        await sim.post("/__sim/knobs", { close_path: "/cart" });
        const rows = await page.$$eval("#cart-items tbody tr", (all) => all.length);
        await page.click("#refresh-button");
        await page.waitForFunction(() => document.getElementById("error-bar").textContent.startsWith("Error scraping cart info:"),
            null, LONG);
        assert.equal(await page.$$eval("#cart-items tbody tr", (all) => all.length), rows);
        await screenshot(page, "scanning-cart-read-failure");
    });

    test("tones: high for an addition, low double for a failure, none when muted; the choice survives a reload", async () => {
        await openPage();
        await page.fill("#barcode-input", "");
        await wedge("84-1008EA,EA,1");
        await waitForLog([["84-1008EA,EA,1", "added"]]);
        await sim.post("/__sim/knobs", { close_path: "/cart/addIndividualList" });
        await wedge("84-1008EA,EA,1");
        await page.waitForFunction(() => window.tones.length === 3, null, LONG);
        assert.deepEqual(await page.evaluate(() => window.tones), [[1320, "sine"], [220, "square"], [220, "square"]]);
        assert.deepEqual(await page.evaluate(() => window.flashes), ["flash-ok", "flash-fail"]);

        await sim.post("/__sim/knobs", { close_path: "" });
        await page.click("#mute-switch");
        await page.reload();
        await page.waitForFunction(() => document.getElementById("connection-state").dataset.state === "connected");
        assert.equal(await page.isChecked("#mute-switch"), true);
        await page.fill("#barcode-input", "");
        await wedge("84-1008EA,EA,1");
        await wedge("NOCOMMA");
        await waitFor(async () => JSON.stringify((await logEntries()).map(([, state]) => state.split(":")[0])) ===
            JSON.stringify(["failed", "added"]), { ...LONG, what: "a success and a refusal" });
        assert.deepEqual(await page.evaluate(() => window.tones), []);
        await page.click("#mute-switch");
    });
    test("a box's GS1 DataMatrix typed with Ctrl+]: linked once from the panel, then each scan adds the line", async () => {
        await openPage();
        await page.fill("#barcode-input", "");
        const before = await additionsAtStore("84-1008EA");
        const box = async () => {
            await page.keyboard.type("]d2010952012345678817281231" + "10LOT7", { delay: 2 });
            await page.keyboard.press("Control+BracketRight");
            await wedge("21SN1");
        };
        const shown = "]d2010952012345678817281231" + "10LOT7\u241d21SN1";
        await box();
        await page.waitForSelector("#link-panel", { state: "visible", ...LONG });
        assert.deepEqual(await page.$$eval("#link-barcode > *", (cells) => cells.map((cell) => cell.textContent)),
            ["GTIN", "09520123456788", "Lot", "LOT7", "Expiry", "2028-12-31", "Serial", "SN1"]);
        await page.keyboard.type("84-1008EA,EA");
        await screenshot(page, "scanning-link-panel");
        await page.keyboard.press("Enter");
        await waitForLog([[shown, "added"], [shown, "failed: unknown barcode: link it to a store item"]]);
        assert.equal(await additionsAtStore("84-1008EA"), before + 1);
        // Linked: the next box goes straight in.
        await box();
        await waitForLog([[shown, "added"], [shown, "added"], [shown, "failed: unknown barcode: link it to a store item"]]);
        assert.equal(await page.isVisible("#link-panel"), false);
        assert.equal(await additionsAtStore("84-1008EA"), before + 2);
        assert.equal(await page.textContent("#scan-log li.is-added .scan-details"), "lot LOT7 · expiry 2028-12-31 · serial SN1");
        assert.match(station.output.stdout, /Linked barcode 09520123456788 to 84-1008EA, unit: EA, qty: 1/);
    });
});
