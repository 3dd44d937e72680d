// The scanner check page at the real station: scans typed into it as a keyboard-wedge scanner types
// them (the group separator as Ctrl+], no Enter, another keyboard layout), and what the page makes
// of them: the characters, the line ending, the separator, the station's reading and the hints.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
    haveStation, haveStoreSim, launchBrowser, screenshot, startStation, startStoreSim,
} from "./support.mjs";

const CREDENTIALS = { username: "demo", password: "demo1234" };
const LONG = { timeout: 120_000 };

const skip = haveStation && haveStoreSim ? false : "needs the kestrion and store_sim executables";

const LAYOUT_HINT = "The scanner and Windows use different keyboard layouts: set the scanner to the keyboard layout "
    + "of Windows (or use its keyboard-independent mode)";
const ENTER_HINT = "Set the scanner to send Enter after each scan";

const SENT = { "Control+BracketRight": "\x1d" };

// Each step is typed text, or {press} for one key combination.
const CASES = [
    {
        name: "a GS1 DataMatrix with Ctrl+] for the separator",
        steps: ["]d2010952012345678817281231" + "10LOT7", { press: "Control+BracketRight" }, "21SN1", { press: "Enter" }],
        ending: "Enter",
        via: "ctrl",
        separator: /Ctrl\+\].*GS \(ASCII 29\)/,
        reading: "barcode",
        fields: { Key: "09520123456788", GTIN: "09520123456788", Lot: "LOT7", Expiry: "2028-12-31", Serial: "SN1",
            Linked: "Not linked yet: the scanning page asks which product it is" },
        hints: [],
        screenshot: "scanner-page",
    },
    {
        name: "a product line",
        steps: ["84-1008EA,EA,2", { press: "Enter" }],
        ending: "Enter",
        via: "none",
        reading: "line",
        fields: { "Product code": "84-1008EA", Unit: "EA", Quantity: "2" },
        hints: [],
    },
    {
        name: "a linked HIBC barcode",
        steps: ["+A99912345670/$$3281231LOT9Q", { press: "Enter" }],
        ending: "Enter",
        via: "none",
        reading: "barcode",
        fields: { Key: "+A99912345670", Lot: "LOT9", Expiry: "2028-12-31", Linked: "To 84-1008EA, unit CS, quantity 1" },
        hints: [],
    },
    {
        name: "a scan without Enter",
        steps: ["84-1008EA,EA,2"],
        ending: "none",
        via: "none",
        reading: "line",
        hints: [["enter", ENTER_HINT]],
    },
    {
        name: "a '-' typed on a German layout",
        steps: ["84ß1008EA,EA,2", { press: "Enter" }],
        ending: "Enter",
        via: "none",
        hints: [["layout", LAYOUT_HINT]],
    },
    {
        name: "a GS1 element string whose count ran into the lot",
        steps: ["]d20109520123456788" + "3012" + "10LOT1", { press: "Tab" }],
        ending: "Tab",
        via: "none",
        reading: "unreadable",
        hints: [["enter", ENTER_HINT], ["separator", "The group separator did not come through: "]],
    },
];

describe("scanner check page", { skip }, () => {
    let sim;
    let station;
    let browser;
    let page;

    before(async () => {
        sim = await startStoreSim();
        station = await startStation(sim, { credentials: CREDENTIALS });
        browser = await launchBrowser();
        page = await browser.context.newPage();
        await page.goto(station.url + "/scanner");
        await page.waitForSelector("#connection-bar", { state: "hidden" });
        const linked = await page.evaluate(async () => {
            const ws = new WebSocket("ws://127.0.0.1:3030/ws");
            await new Promise((resolve) => { ws.onopen = resolve; });
            const reply = new Promise((resolve) => {
                ws.onmessage = (event) => !/^(status|journal),/.test(event.data) && resolve(event.data);
            });
            ws.send("link_barcode,+A99912345670,84-1008EA,CS,1");
            const text = await reply;
            ws.close();
            return text;
        });
        assert.equal(linked, "Linked barcode +A99912345670 to 84-1008EA, unit: CS, qty: 1");
    });

    after(async () => {
        await browser?.close();
        assert.equal((await station?.stop())?.code, 0);
        await sim?.stop();
    });

    for (const c of CASES) {
        test(c.name, LONG, async () => {
            await page.click("#scan-again");
            for (const step of c.steps) {
                if (typeof step === "string") {
                    await page.keyboard.type(step);
                } else {
                    await page.keyboard.press(step.press);
                }
            }
            await page.waitForFunction(() => document.body.dataset.checked, null, { timeout: 10_000 });

            // What reaches the field: the typed text, with GS where Ctrl+] was pressed.
            const expectedText = c.steps.map((s) => (typeof s === "string" ? s : SENT[s.press] ?? "")).join("");
            const chars = await page.$$eval("#char-rows tr", (trs) => trs.map((tr) =>
                [...tr.querySelectorAll("td")].map((td) => td.textContent)));
            assert.equal(chars.length, [...expectedText].length);
            [...expectedText].forEach((ch, i) => {
                const cp = ch.codePointAt(0);
                assert.deepEqual(chars[i].slice(2), ["U+" + cp.toString(16).toUpperCase().padStart(4, "0"), String(cp)]);
            });
            if (c.via === "ctrl") {
                const gs = chars.find((r) => r[3] === "29");
                assert.equal(gs[1], "\u241d GS");
            }
            assert.equal(await page.getAttribute("#line-ending", "data-ending"), c.ending);
            assert.equal(await page.getAttribute("#separator", "data-via"), c.via);
            if (c.separator) {
                assert.match(await page.textContent("#separator"), c.separator);
            }
            if (c.reading) {
                assert.equal(await page.getAttribute("#reading", "data-reading"), c.reading);
            }
            if (c.fields) {
                const fields = Object.fromEntries(await page.$$eval("#reading-rows tr", (trs) => trs.map((tr) =>
                    [tr.querySelector(".label").textContent, tr.querySelector(".value").textContent])));
                for (const [name, value] of Object.entries(c.fields)) {
                    assert.equal(fields[name], value, name);
                }
            }
            const hints = await page.$$eval("#hints li", (items) => items.map((li) => [li.dataset.hint, li.textContent]));
            assert.deepEqual(hints.map((h) => h[0]), c.hints.map((h) => h[0]), JSON.stringify(hints));
            c.hints.forEach(([, text], i) => assert.ok(hints[i][1].includes(text), hints[i][1]));
            if (c.screenshot) {
                await screenshot(page, c.screenshot);
            }
        });
    }
});
