// Operator page at the real station against the store simulator (no added delay), in headless Chromium:
//  - the time from the Enter of a scan to the cart table showing that line, over 50 scans;
//  - a burst of 20 scans entered at once, and how many cart reads the store saw for it.
// Run by hand after a build, from the repository root:
//   node bench/operator_page.mjs
// (KESTRION_BIN and STORE_SIM_BIN choose other executables; it binds 127.0.0.1:3030 like the station.)
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.KESTRION_BIN ||= path.join(root, "build/src/kestrion");
process.env.STORE_SIM_BIN ||= path.join(root, "build/tools/store_sim/store_sim");
const { launchBrowser, startStation, startStoreSim } = await import("../tests/browser/support.mjs");

const SCANS = 50;
const BURST = 20;

function percentile(sorted, p) {
    return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

async function cartReads(sim) {
    return JSON.parse(await sim.get("/__sim/requests"))
        .filter((request) => request.method === "GET" && request.target.startsWith("/cart")).length;
}

// Each scan is a code of its own ("BENCH-042"), which the simulator adds only when told to.
const sim = await startStoreSim({ unknownCodes: "add" });
const station = await startStation(sim, { credentials: { username: "demo", password: "demo1234" } });
const browser = await launchBrowser();
try {
    const page = await browser.context.newPage();
    // Marks the Enter of each scan and the moment the table first shows its code.
    await page.addInitScript(() => {
        window.marks = new Map();
        document.addEventListener("keydown", (event) => {
            const input = document.getElementById("barcode-input");
            if (event.key === "Enter" && event.target === input) {
                window.marks.set(input.value.split(",")[0], { enter: performance.now() });
            }
        }, true);
        document.addEventListener("DOMContentLoaded", () => {
            const body = document.querySelector("#cart-items tbody");
            new MutationObserver(() => {
                const now = performance.now();
                for (const row of body.rows) {
                    const mark = window.marks.get(row.cells[0].textContent);
                    if (mark && mark.shown === undefined) {
                        mark.shown = now;
                    }
                }
            }).observe(body, { childList: true });
            const log = document.getElementById("scan-log");
            new MutationObserver(() => {
                const now = performance.now();
                for (const item of log.querySelectorAll("li.is-added")) {
                    const mark = window.marks.get(item.querySelector(".scan-text").textContent.split(",")[0]);
                    if (mark && mark.added === undefined) {
                        mark.added = now;
                    }
                }
            }).observe(log, { childList: true, subtree: true, attributes: true });
        });
    });
    await page.goto(station.url + "/");
    await page.waitForFunction(() => document.querySelector("#cart-items tbody").dataset.loaded === "true");

    const times = [];
    const additions = [];
    for (let i = 0; i < SCANS; i += 1) {
        const code = `BENCH-${String(i).padStart(3, "0")}`;
        await page.keyboard.insertText(`${code},EA,1`);
        await page.keyboard.press("Enter");
        await page.waitForFunction((c) => window.marks.get(c)?.shown !== undefined, code);
        const mark = await page.evaluate((c) => window.marks.get(c), code);
        times.push(mark.shown - mark.enter);
        additions.push(mark.added - mark.enter);
    }
    times.sort((a, b) => a - b);
    additions.sort((a, b) => a - b);
    console.log(`Enter to cart table, ${SCANS} scans one after another (ms): median ${percentile(times, 0.5).toFixed(1)}, ` +
        `p90 ${percentile(times, 0.9).toFixed(1)}, min ${times[0].toFixed(1)}, max ${times.at(-1).toFixed(1)} (goal: median under 30)`);
    console.log(`  of which Enter to the addition's reply (ms): median ${percentile(additions, 0.5).toFixed(1)}; ` +
        "the rest is the cart read");

    // A burst: the scans arrive faster than the station answers, as when a scanner empties its buffer.
    const readsBefore = await cartReads(sim);
    const started = Date.now();
    await page.evaluate((count) => {
        const input = document.getElementById("barcode-input");
        for (let i = 0; i < count; i += 1) {
            input.value = `BURST-${String(i).padStart(2, "0")},EA,2`;
            input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
        }
    }, BURST);
    await page.waitForFunction((count) => [...document.querySelectorAll("#scan-log li.is-added .scan-text")]
        .filter((text) => text.textContent.startsWith("BURST-")).length === count &&
        [...document.querySelectorAll("#cart-items tbody tr")].filter((row) => row.cells[0].textContent.startsWith("BURST-"))
            .length === count, BURST);
    const burstMs = Date.now() - started;
    // Anything that would come late (a second cart read) has time to show in the store's log.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const reads = (await cartReads(sim)) - readsBefore;
    const lines = (await sim.cart("demo")).lines.filter((line) => line.code.startsWith("BURST-"));
    console.log(`Burst of ${BURST} scans: all in the table after ${burstMs} ms, ${lines.length} lines at the store, ` +
        `${reads} cart read(s) (goal: 1)`);
} finally {
    await browser.close();
    await station.stop();
    await sim.stop();
}
