// History page of a day of 2,000 scans at the real station against the store simulator, in
// headless Chromium: the time from navigation to the rows shown, and a change of the filter.
// Run by hand after a build, from the repository root:
//   node bench/history_page.mjs
// (KESTRION_BIN and STORE_SIM_BIN choose other executables; it binds 127.0.0.1:3030 like the station.)
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.KESTRION_BIN ||= path.join(root, "build/src/kestrion");
process.env.STORE_SIM_BIN ||= path.join(root, "build/tools/store_sim/store_sim");
const { launchBrowser, startStation, startStoreSim } = await import("../tests/browser/support.mjs");

const SCANS = 2000;
const ROUNDS = 7;

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

// The additions are codes of their own ("H-0042"), which the simulator adds only when told to.
const sim = await startStoreSim({ unknownCodes: "add" });
const station = await startStation(sim, { credentials: { username: "demo", password: "demo1234" } });
const browser = await launchBrowser();
try {
    const page = await browser.context.newPage();
    await page.goto(station.url + "/history");
    // 2,000 additions through the station, ten at a time on one connection.
    await page.evaluate(async (count) => {
        const ws = new WebSocket("ws://127.0.0.1:3030/ws");
        await new Promise((resolve) => { ws.onopen = resolve; });
        let answered = 0;
        const done = new Promise((resolve) => {
            ws.onmessage = () => { answered += 1; if (answered === count) resolve(); };
        });
        for (let i = 0; i < count; i += 1) {
            ws.send(`add_item,H-${String(i).padStart(4, "0")},EA,${1 + (i % 9)}`);
        }
        await done;
        ws.close();
    }, SCANS);

    const loads = [];
    const filters = [];
    for (let round = 0; round < ROUNDS; round += 1) {
        const started = Date.now();
        await page.goto(station.url + "/history");
        await page.waitForFunction((n) => document.querySelectorAll("#history-rows tr").length >= n, SCANS);
        loads.push(Date.now() - started);
        const timing = await page.evaluate(async () => {
            const select = document.getElementById("state-filter");
            const t0 = performance.now();
            select.value = "added";
            select.dispatchEvent(new Event("change"));
            await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
            return performance.now() - t0;
        });
        filters.push(timing);
    }
    const rows = await page.evaluate(() => document.querySelectorAll("#history-rows tr").length);
    console.log(`History page, a day of ${SCANS} scans (${rows} rows shown): navigation to rows shown, median ` +
        `${median(loads)} ms, min ${Math.min(...loads)} ms over ${ROUNDS} loads (goal: under 200 ms)`);
    console.log(`  filter change to "added" until painted: median ${median(filters).toFixed(1)} ms`);
} finally {
    await browser.close();
    await station.stop();
    await sim.stop();
}
