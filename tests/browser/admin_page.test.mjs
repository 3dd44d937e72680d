// The administrator page in Chromium, against a stand-in backend on the station's WebSocket
// port and a page server whose health check and mode the tests control.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { launchBrowser, recordConsole, screenshot, startFakeBackend, startPageServer, waitFor } from "./support.mjs";

const PASSWORD = "s3cret pass";

let browser;
let pages;
let backend;

function successReplies(text) {
    const user = text.split(",")[1];
    return [`Successfully created credentials for user: ${user}. Credentials stored at: /opt/kestrion/credentials.json`,
        "State changed to Public"];
}

before(async () => {
    pages = await startPageServer("admin");
    backend = await startFakeBackend();
    browser = await launchBrowser();
});

after(async () => {
    await browser?.close();
    await backend?.close();
    await pages?.close();
});

beforeEach(() => {
    pages.state.mode = "admin";
    pages.state.healthy = true;
    pages.state.healthChecks.length = 0;
    backend.reply = successReplies;
});

async function openPage() {
    const page = await browser.context.newPage();
    const logs = recordConsole(page);
    await page.goto(pages.url + "/");
    await waitFor(() => logs.includes("Admin WebSocket connection open!"), { what: "the connection to open" });
    return { page, logs };
}

async function submit(page, username, password) {
    await page.fill("#username", username);
    await page.fill("#password", password);
    await page.click("button[type=submit]");
}

describe("administrator page structure", () => {
    test("head, texts, ids and classes are in place", async () => {
        const { page, logs } = await openPage();
        const seen = await page.evaluate(() => {
            const q = (selector) => document.querySelector(selector);
            const container = q(".wrapper > .hero > .container");
            return {
                lang: document.documentElement.lang,
                charset: document.characterSet,
                viewport: q('meta[name="viewport"]').content,
                title: document.title,
                headLinks: [...document.head.querySelectorAll("link")].map((link) => [link.rel, link.getAttribute("href")]),
                ownStyleLast: document.head.lastElementChild.tagName,
                version: q(".wrapper > header > .version").textContent,
                order: [...container.children].map((child) => child.tagName + (child.id ? "#" + child.id : "") +
                    (child.className ? "." + child.className.split(" ").join(".") : "")),
                headerContainer: [...q(".header-container").children].map((child) => child.tagName),
                icon: [q("#kestrion-icon").getAttribute("src"), q("#kestrion-icon").alt],
                h1: q(".header-container h1").textContent,
                h2: q(".header-container h2").textContent,
                blurb: q(".blurb").textContent.replace(/\s+/g, " ").trim(),
                blurbLink: [q(".blurb a").textContent, q(".blurb a").href, q(".blurb a").target],
                form: [q("form").method, [...document.querySelectorAll("form .mb-3")].length],
                labels: [...document.querySelectorAll("form label")].map((label) => [label.htmlFor, label.className, label.textContent]),
                inputs: [...document.querySelectorAll("form input")].map((input) =>
                    [input.type, input.id, input.name, input.className, input.required]),
                button: [q("form button").type, q("form button").className, q("form button").textContent],
                errorBar: q("#error-bar").style.display,
                reassurance: q(".reassurance").textContent.replace(/\s+/g, " ").trim(),
                scriptPlace: [document.body.children[1].tagName, document.body.children[1].getAttribute("src"),
                    document.body.children[2].tagName],
                footer: q("footer").textContent.replace(/\s+/g, " ").trim(),
                footerLink: [q("footer a").href, q("footer a").target],
                iconWidth: getComputedStyle(q("#kestrion-icon")).width,
                iconLoaded: q("#kestrion-icon").naturalWidth,
            };
        });
        assert.deepEqual(seen, {
            lang: "en",
            charset: "UTF-8",
            viewport: "width=device-width, initial-scale=1.0",
            title: "Admin - Enter Tarncrest Credentials",
            headLinks: [
                ["icon", "/Kestrion-Icon.png"],
                ["stylesheet", "https://cdn.jsdelivr.net/npm/bootstrap@5.3.0/dist/css/bootstrap.min.css"],
                ["stylesheet", "https://fonts.googleapis.com/css2?family=Montserrat:wght@700&display=swap"],
                ["stylesheet", "/styles.css"],
            ],
            ownStyleLast: "STYLE",
            version: "Version 1.0.0 RC1",
            order: ["DIV.header-container", "DIV.blurb", "FORM", "DIV#error-bar.alert.alert-danger.mt-3", "DIV.reassurance"],
            headerContainer: ["IMG", "H1", "HR", "H2"],
            icon: ["/Kestrion-Icon.png", "Kestrion Icon"],
            h1: "Kestrion",
            h2: "Enter Tarncrest Credentials",
            blurb: "Please enter your tarncrest.com credentials below to continue. " +
                "You can manage your account on Tarncrest's website.",
            blurbLink: ["Tarncrest's website", "https://www.tarncrest.com/login", "_blank"],
            form: ["post", 2],
            labels: [["username", "form-label", "Username:"], ["password", "form-label", "Password:"]],
            inputs: [["text", "username", "username", "form-control", true],
                ["password", "password", "password", "form-control", true]],
            button: ["submit", "btn btn-primary w-100", "Submit"],
            errorBar: "none",
            reassurance: "Your tarncrest.com credentials are stored securely on the server running this software. " +
                "They are not shared with anyone and are only used for accessing your Tarncrest account.",
            scriptPlace: ["SCRIPT", "/admin-scripts.js", "FOOTER"],
            footer: "Kestrion, a Brindlecourt product.",
            footerLink: ["https://www.brindlecourt.com/", "_blank"],
            iconWidth: "120px",
            iconLoaded: 567,
        });
        assert.ok(logs.includes("Admin WebSocket URL: ws://127.0.0.1:3030/ws"));
        await screenshot(page, "admin-page");
        await page.close();
    });
});

describe("submitting credentials", () => {
    test("blank fields show the required message and send nothing", async () => {
        const { page } = await openPage();
        const from = backend.received.length;
        for (const [username, password] of [["   ", PASSWORD], ["demo", " \t "]]) {
            await submit(page, username, password);
            await page.waitForSelector("#error-bar", { state: "visible" });
            assert.equal(await page.textContent("#error-bar"), "Username and password are required.");
        }
        // The browser's own check keeps an empty field from submitting at all.
        await submit(page, "", PASSWORD);
        assert.equal(backend.received.length, from);
        assert.equal(new URL(page.url()).pathname, "/");
        await page.close();
    });

    test("values are trimmed at the ends only, and the password never reaches the console", async () => {
        backend.reply = () => undefined;
        const { page, logs } = await openPage();
        const from = backend.received.length;
        await submit(page, "  demo user\t", `  ${PASSWORD}  `);
        assert.equal(await backend.next(() => true, from), `create_credentials,demo user,${PASSWORD}`);
        await waitFor(() => logs.includes("Sent: create_credentials,demo user"), { what: "the sent line" });
        assert.equal(await page.isEnabled("button[type=submit]"), true);
        assert.equal(logs.filter((line) => line.includes(PASSWORD) || line.includes("s3cret")).length, 0);
        await page.close();
    });

    const failures = [
        "Error: Something went wrong",
        "Invalid create_credentials message format",
        "Failed to create credentials file",
        "Failed to write credentials to file",
    ];
    for (const reply of failures) {
        test(`"${reply}" is shown as a failure and nothing restarts`, async () => {
            backend.reply = () => reply;
            const { page, logs } = await openPage();
            await submit(page, "demo", PASSWORD);
            await page.waitForSelector("#error-bar", { state: "visible" });
            await waitFor(() => logs.includes(`Message from server: ${reply}`), { what: "the reply" });
            assert.equal(await page.textContent("#error-bar"), reply);
            assert.ok(!logs.includes("Credentials created successfully!"));
            assert.equal(await page.$eval("#error-bar", (bar) => getComputedStyle(bar).backgroundColor), "rgb(255, 255, 0)");
            await page.close();
        });
    }

    test("after success the page polls the health check through the restart and reloads into the operator page", async () => {
        const { page, logs } = await openPage();
        pages.state.healthy = false;
        backend.reply = (text) => {
            pages.state.mode = "public";
            return successReplies(text);
        };
        await submit(page, "demo", PASSWORD);
        await page.waitForSelector("#error-bar", { state: "visible" });
        assert.equal(await page.textContent("#error-bar"), "Credentials created. Restarting services...");
        assert.deepEqual(await page.$eval("#error-bar", (bar) => [getComputedStyle(bar).backgroundColor,
            getComputedStyle(bar).color, getComputedStyle(bar).fontWeight]), ["rgb(0, 123, 255)", "rgb(0, 0, 0)", "700"]);
        await screenshot(page, "admin-page-restarting");
        // The front end is down for a while: the poll rides it out.
        await waitFor(() => logs.includes("Service not available yet, retrying..."), { what: "a failed health check" });
        assert.ok(logs.includes("Credentials created successfully!"));
        assert.ok(pages.state.healthChecks.every((method) => method === "HEAD"));
        const reloaded = page.waitForEvent("load");
        pages.state.healthy = true;
        await reloaded;
        assert.equal(await page.title(), "Kestrion - Brindlecourt");
        assert.equal(logs.filter((line) => line.includes(PASSWORD)).length, 0);
        await page.close();
    });
});
