// The store state in the operator page at the real station: a store that is down when the
// station starts, scans that wait for it (also across a reload), and an account that the store
// refuses, entered again through the administrator page; the account changed on purpose.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
    freePort, haveStation, haveStoreSim, launchBrowser, recordConsole, screenshot, startStation, startStoreSim, waitFor,
} from "./support.mjs";

const CREDENTIALS = { username: "demo", password: "demo1234" };
const LONG = { timeout: 120_000 };

const skip = haveStation && haveStoreSim ? false : "needs the kestrion and store_sim executables";

describe("the store state at the station", { skip }, () => {
    let storePort;
    let sim;
    let station;
    let browser;
    let page;

    before(async () => {
        // Nothing listens at the store's address yet.
        storePort = await freePort();
        station = await startStation({ baseUrl: `http://127.0.0.1:${storePort}` }, { credentials: CREDENTIALS });
        browser = await launchBrowser();
    });

    after(async () => {
        await browser?.close();
        if (station) {
            const status = await station.stop();
            assert.deepEqual(status, { code: 0, signal: null }, `station output:\n${station.output.stdout}\n${station.output.stderr}`);
        }
        await sim?.stop();
    });

    async function scan(text) {
        await page.fill("#barcode-input", text);
        await page.press("#barcode-input", "Enter");
    }

    async function logEntries() {
        return page.$$eval("#scan-log li", (items) => items.map((item) =>
            [item.querySelector(".scan-text").textContent, item.querySelector(".scan-state").textContent]));
    }

    async function waitForLog(expected) {
        await waitFor(async () => JSON.stringify(await logEntries()) === JSON.stringify(expected),
            { ...LONG, what: `the scan log ${JSON.stringify(expected)}` });
    }

    async function storeState() {
        return page.evaluate(() => document.getElementById("store-state").dataset.state);
    }

    async function waitForStore(state) {
        await page.waitForFunction((wanted) => document.getElementById("store-state").dataset.state === wanted, state, LONG);
    }

    function additionsAtStore(requests) {
        return requests.filter((r) => r.method === "POST" && r.target === "/cart/addIndividualList")
            .map((r) => new URLSearchParams(r.body).get("productList[0].productCode"));
    }

    test("scans made while the store is not reachable wait, survive a reload, and go out in order", async () => {
        page = await browser.context.newPage();
        await page.goto(station.url + "/");
        await waitForStore("connecting");
        assert.equal(await page.textContent("#store-state"), "Store not reachable");
        assert.equal(await page.textContent("#connection-state"), "Connected");
        await scan("84-1008EA,EA,1");
        await scan("84-1009EA,CS,2");
        await scan("22-4410BX,BX,3");
        const waiting = [["22-4410BX,BX,3", "waiting"], ["84-1009EA,CS,2", "waiting"], ["84-1008EA,EA,1", "waiting"]];
        await waitForLog(waiting);
        assert.equal(await page.textContent("#scan-waiting"), "3 waiting");
        await screenshot(page, "store-not-reachable");

        // A reload keeps the scans that were not sent yet.
        await page.reload();
        await waitForStore("connecting");
        await waitForLog(waiting);
        assert.equal(await page.isVisible("#error-bar"), false);

        // The store comes up at its address: the station finds it by itself, the scans go out in scan order.
        sim = await startStoreSim({ port: storePort, tls: false });
        await waitForStore("ready");
        await waitForLog([["22-4410BX,BX,3", "added"], ["84-1009EA,CS,2", "added"], ["84-1008EA,EA,1", "added"]]);
        assert.deepEqual(additionsAtStore(JSON.parse(await sim.get("/__sim/requests"))),
            ["84-1008EA", "84-1009EA", "22-4410BX"]);
        await page.waitForFunction(() => document.querySelectorAll("#cart-items tbody tr").length === 3, null, LONG);
        assert.equal(await page.evaluate(() => localStorage.getItem("kestrion.waiting-scans")), null);
        assert.equal(await page.isVisible("#store-refused"), false);
        assert.equal(station.output.stdout.split("\n").filter((line) => line === "Server state: public").length, 1);
    });

    test("a refused account shows the store's text and a way to enter it again; the waiting scans then go out once", async () => {
        // The store ends the login and refuses the account from now on.
        await sim.post("/__sim/expire");
        await sim.post("/__sim/knobs", { refuse_login: true, login_alert: "Your account has been locked." });
        await scan("30-5012BX,BX,4");
        await waitForStore("refused");
        await scan("30-5105BX,CS,5");
        await waitForLog([["30-5105BX,CS,5", "waiting"], ["30-5012BX,BX,4", "waiting"],
            ["22-4410BX,BX,3", "added"], ["84-1009EA,CS,2", "added"], ["84-1008EA,EA,1", "added"]]);
        assert.equal(await page.textContent("#store-refused-text"),
            "The store refused the account: Your account has been locked.");
        assert.ok(await page.isVisible("#change-account-button"));
        await screenshot(page, "store-refused");

        await sim.post("/__sim/knobs", { refuse_login: false, login_alert: "" });
        const logs = recordConsole(page);
        await page.click("#change-account-button");
        await page.waitForFunction(() => document.title === "Admin - Enter Tarncrest Credentials", null, LONG);
        await waitFor(() => logs.includes("Admin WebSocket connection open!"), { ...LONG, what: "the admin connection" });
        await page.fill("#username", CREDENTIALS.username);
        await page.fill("#password", CREDENTIALS.password);
        await page.click("button[type=submit]");
        await page.waitForFunction(() => document.title === "Kestrion - Brindlecourt", null, LONG);
        await waitForStore("ready");
        await waitForLog([["30-5105BX,CS,5", "added"], ["30-5012BX,BX,4", "added"]]);
        const { lines } = await sim.cart(CREDENTIALS.username);
        const quantities = Object.fromEntries(lines.map((line) => [`${line.code},${line.unit}`, line.qty]));
        assert.equal(quantities["30-5012BX,BX"], 4);
        assert.equal(quantities["30-5105BX,CS"], 5);
        assert.equal(await storeState(), "ready");
        assert.equal(await page.isVisible("#store-refused"), false);
    });

    test("Change account asks first, then leads to the administrator page while the store works", async () => {
        const switches = () => station.output.stdout.split("\n")
            .filter((line) => line === "Initiating state transition to Admin").length;
        const before = switches();
        await waitForStore("ready");
        // Declined: nothing is sent. The scan after it is answered first, so the station has
        // been asked nothing else by then.
        const asked = [];
        page.once("dialog", async (dialog) => {
            asked.push(dialog.message());
            await dialog.dismiss();
        });
        await page.click("#change-account-link");
        await scan("41-2201BX,BX,1");
        await waitFor(async () => (await logEntries())[0]?.[1] === "added", { ...LONG, what: "the scan added" });
        assert.deepEqual(asked, ["Change the store account? Scanning stops until the new account is entered on the administrator page."]);
        assert.equal(switches(), before);
        assert.equal(await page.title(), "Kestrion - Brindlecourt");

        page.once("dialog", (dialog) => dialog.accept());
        await page.click("#change-account-link");
        await page.waitForFunction(() => document.title === "Admin - Enter Tarncrest Credentials", null, LONG);
        assert.equal(switches(), before + 1);
        await page.fill("#username", CREDENTIALS.username);
        await page.fill("#password", CREDENTIALS.password);
        await page.click("button[type=submit]");
        await page.waitForFunction(() => document.title === "Kestrion - Brindlecourt", null, LONG);
        await waitForStore("ready");
        await scan("55-7300BX,BX,2");
        await waitFor(async () => JSON.stringify((await logEntries())[0]) === JSON.stringify(["55-7300BX,BX,2", "added"]),
            { ...LONG, what: "the scan with the new account added" });
        const { lines } = await sim.cart(CREDENTIALS.username);
        assert.ok(lines.some((line) => line.code === "55-7300BX" && line.qty === 2), JSON.stringify(lines));
    });
});
