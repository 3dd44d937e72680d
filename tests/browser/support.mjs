// Shared pieces of the browser tests: Chromium, a stand-in backend and page server, the real
// station and the store simulator as child processes.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { WebSocketServer } from "ws";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "..", "..");
export const artifactsDir = path.join(here, "artifacts");

export const STATION_WS_PORT = 3030;
const CHROMIUM = process.env.CHROMIUM_BIN || "/usr/bin/chromium";
const PROCESS_TIMEOUT_MS = 60_000;

export function makeTempDir(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), `kestrion-${prefix}-`));
}

// Resolves once `check()` returns a truthy value; polls, since the things waited on
// (a port that starts answering, a child's output) have no event of their own here.
export async function waitFor(check, { timeout = PROCESS_TIMEOUT_MS, interval = 50, what = "condition" } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
        const value = await check();
        if (value) {
            return value;
        }
        if (Date.now() > deadline) {
            throw new Error(`timed out waiting for ${what}`);
        }
        await new Promise((resolve) => setTimeout(resolve, interval));
    }
}

export async function freePort() {
    const server = net.createServer();
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    return port;
}

// ---------------------------------------------------------------------------
// Chromium

// Debian's Chromium, headless, with its own fresh profile. Requests that leave the machine
// (the CDN style sheets and fonts) get an empty answer at once: the test machine has no
// internet, and the pages must work without those files anyway.
export async function launchBrowser() {
    const userDataDir = makeTempDir("chromium");
    const context = await chromium.launchPersistentContext(userDataDir, {
        executablePath: CHROMIUM,
        headless: true,
        viewport: { width: 1280, height: 900 },
        args: [
            "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
        ],
    });
    await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/]|localhost[:/])/, (route) =>
        route.fulfill({ status: 200, contentType: contentTypeFor(route.request().url()), body: "" }));
    return {
        context,
        async close() {
            await context.close();
            fs.rmSync(userDataDir, { recursive: true, force: true });
        },
    };
}

function contentTypeFor(url) {
    return /\.css(\?|$)|\/css2\?/.test(url) ? "text/css" : "application/octet-stream";
}

// Makes window.open fail in a page as it does where a pop-up blocker refuses the new tab.
// (Headless Chromium lets every pop-up through, even with its blocker switched on.)
export async function blockPopups(page) {
    await page.addInitScript(() => {
        window.open = () => null;
    });
}

// Collects a page's console lines and uncaught script errors.
export function recordConsole(page) {
    const lines = [];
    page.on("console", (message) => lines.push(message.text()));
    page.on("pageerror", (error) => lines.push(`pageerror: ${error.message}`));
    return lines;
}

// Wraps the page's AudioContext so that every tone it starts is recorded in `window.tones` as
// [frequency, wave], and every flash of the scan section in `window.flashes`.
export async function spyOnTones(page) {
    await page.addInitScript(() => {
        window.tones = [];
        window.flashes = [];
        document.addEventListener("DOMContentLoaded", () => {
            const section = document.querySelector(".scanner-section");
            new MutationObserver(() => {
                for (const name of ["flash-ok", "flash-fail"]) {
                    if (section.classList.contains(name)) {
                        window.flashes.push(name);
                    }
                }
            }).observe(section, { attributes: true, attributeFilter: ["class"] });
        });
        const Real = window.AudioContext;
        window.AudioContext = class extends Real {
            createOscillator() {
                const oscillator = super.createOscillator();
                const start = oscillator.start.bind(oscillator);
                oscillator.start = (when) => {
                    window.tones.push([oscillator.frequency.value, oscillator.type]);
                    start(when);
                };
                return oscillator;
            }
        };
    });
}

export async function screenshot(page, name) {
    fs.mkdirSync(artifactsDir, { recursive: true });
    const file = path.join(artifactsDir, `${name}.png`);
    await page.screenshot({ path: file, fullPage: true });
    return file;
}

// ---------------------------------------------------------------------------
// Stand-ins for the station, so the pages' scripts can be driven precisely

const STATIC_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript",
    ".png": "image/png",
    ".gif": "application/octet-stream",
};

// Serves admin/ or public/ from the working tree at "/", like the station's front end.
// `mode` can be switched while running; `healthy` decides whether /healthcheck answers.
export async function startPageServer(initialMode) {
    const state = { mode: initialMode, healthy: true, healthChecks: [], sheets: [] };
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, "http://127.0.0.1");
        if (url.pathname === "/healthcheck") {
            state.healthChecks.push(request.method);
            if (!state.healthy) {
                request.socket.destroy();
                return;
            }
            response.writeHead(200, { "content-type": "text/plain; charset=utf-8" });
            response.end(request.method === "HEAD" ? undefined : "OK");
            return;
        }
        if (url.pathname.startsWith("/barcodes/")) {
            state.sheets.push(url.pathname);
            response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
            response.end("<!DOCTYPE html><title>Barcodes</title><p>sheet</p>");
            return;
        }
        const name = url.pathname === "/" ? "index.html" : path.basename(url.pathname);
        const file = path.join(repoRoot, state.mode, name);
        if (!/^[\w.-]+$/.test(name) || !fs.existsSync(file)) {
            response.writeHead(404, { "content-type": "text/plain; charset=utf-8" });
            response.end(`Resource '${request.url}' was not found.`);
            return;
        }
        response.writeHead(200, { "content-type": STATIC_TYPES[path.extname(name)] || "application/octet-stream" });
        response.end(fs.readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    return {
        state,
        url: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise((resolve) => {
            server.closeAllConnections();
            server.close(resolve);
        }),
    };
}

// A WebSocket server on the station's fixed address. Every text message is recorded;
// `reply(text)` decides the answers (a string, a list of strings, or nothing).
export async function startFakeBackend(reply = () => undefined) {
    const wss = new WebSocketServer({ host: "127.0.0.1", port: STATION_WS_PORT, path: "/ws" });
    await new Promise((resolve, reject) => {
        wss.once("listening", resolve);
        wss.once("error", reject);
    });
    const backend = {
        received: [],
        sockets: [],
        reply,
        // Sends a message to every open page, as if it answered a request.
        push(text) {
            for (const socket of backend.sockets) {
                if (socket.readyState === socket.OPEN) {
                    socket.send(text);
                }
            }
        },
        // Waits for the next message that satisfies `predicate`, starting after `from`.
        async next(predicate = () => true, from = 0) {
            return waitFor(() => backend.received.slice(from).find(predicate), { what: "a message from the page" });
        },
        close: () => new Promise((resolve) => {
            for (const socket of backend.sockets) {
                socket.terminate();
            }
            wss.close(resolve);
        }),
    };
    wss.on("connection", (socket) => {
        backend.sockets.push(socket);
        socket.on("message", (data, isBinary) => {
            if (isBinary) {
                return;
            }
            const text = data.toString("utf8");
            backend.received.push(text);
            const answer = backend.reply(text);
            for (const line of [answer].flat()) {
                if (typeof line === "string") {
                    socket.send(line);
                }
            }
        });
    });
    return backend;
}

// ---------------------------------------------------------------------------
// The real station and the store simulator

function collectOutput(child) {
    const output = { stdout: "", stderr: "" };
    child.stdout.setEncoding("utf8");
    child.stderr.setEncoding("utf8");
    child.stdout.on("data", (chunk) => { output.stdout += chunk; });
    child.stderr.on("data", (chunk) => { output.stderr += chunk; });
    return output;
}

function exited(child) {
    if (child.exitCode !== null || child.signalCode !== null) {
        return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
    }
    return new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
}

async function stopChild(child, signal, timeout = PROCESS_TIMEOUT_MS) {
    if (child.exitCode !== null || child.signalCode !== null) {
        return { code: child.exitCode, signal: child.signalCode };
    }
    child.kill(signal);
    const timer = setTimeout(() => child.kill("SIGKILL"), timeout);
    const status = await exited(child);
    clearTimeout(timer);
    return status;
}

export const haveStation = Boolean(process.env.KESTRION_BIN && fs.existsSync(process.env.KESTRION_BIN));
export const haveStoreSim = Boolean(process.env.STORE_SIM_BIN && fs.existsSync(process.env.STORE_SIM_BIN));

// Starts the store simulator over TLS on a free port and waits for its "listening" line.
// `port` and `tls: false` give a store at an address chosen beforehand (one that was down);
// `unknownCodes: "add"` a store that adds codes its catalogue does not sell.
export async function startStoreSim({ port = 0, tls = true, unknownCodes = "refuse" } = {}) {
    const dir = makeTempDir("store-sim");
    const args = ["--port", String(port), ...(tls ? ["--tls-dir", dir] : []), "--unknown-codes", unknownCodes];
    const child = spawn(process.env.STORE_SIM_BIN, args, {
        cwd: dir, stdio: ["ignore", "pipe", "pipe"],
    });
    const output = collectOutput(child);
    const match = await waitFor(() => {
        if (child.exitCode !== null) {
            throw new Error(`store_sim exited early (${child.exitCode}): ${output.stderr}`);
        }
        return /store_sim listening on (https?:\/\/\S+)/.exec(output.stdout);
    }, { what: "store_sim to listen" });
    const baseUrl = match[1];
    const caFile = tls ? path.join(dir, "ca.pem") : undefined;
    const ca = caFile && fs.existsSync(caFile) ? fs.readFileSync(caFile) : undefined;

    // Control calls go through Node's own HTTPS client, trusting the simulator's test CA.
    async function control(method, target, body) {
        const { request } = await import(baseUrl.startsWith("https") ? "node:https" : "node:http");
        return new Promise((resolve, reject) => {
            const req = request(new URL(target, baseUrl), { method, ca, headers: { "content-type": "application/json" } },
                (res) => {
                    let text = "";
                    res.setEncoding("utf8");
                    res.on("data", (chunk) => { text += chunk; });
                    res.on("end", () => resolve(text));
                });
            req.on("error", reject);
            req.end(body);
        });
    }
    return {
        baseUrl,
        caFile,
        output,
        get: (target) => control("GET", target),
        post: (target, json = {}) => control("POST", target, JSON.stringify(json)),
        async cart(user = "demo") {
            return JSON.parse(await control("GET", `/__sim/cart?user=${encodeURIComponent(user)}`));
        },
        async stop() {
            await stopChild(child, "SIGTERM");
            fs.rmSync(dir, { recursive: true, force: true });
        },
    };
}

// Runs a copy of the station in a fresh directory (so its credentials file, beside the
// executable, starts absent unless `credentials` are given) and waits for its health check.
// `port` picks the front end's port (a restarted station keeps its address, and so its pages' origin).
// `env` adds environment variables (settings such as "APP_journal.path").
export async function startStation(storeSim, { credentials, port: chosenPort, env: extraEnv = {} } = {}) {
    const dir = makeTempDir("station");
    const binary = path.join(dir, path.basename(process.env.KESTRION_BIN));
    fs.copyFileSync(process.env.KESTRION_BIN, binary);
    fs.chmodSync(binary, 0o755);
    if (credentials) {
        fs.writeFileSync(path.join(dir, "credentials.json"), JSON.stringify(credentials) + "\n");
    }
    const port = chosenPort ?? await freePort();
    const env = { ...process.env };
    delete env.CREDENTIALS_FILE;
    Object.assign(env, {
        "APP_server.http_domain": `127.0.0.1:${port}`,
        "APP_store.base_url": storeSim.baseUrl,
        KESTRION_LOG: "info",
    }, extraEnv);
    if (storeSim.caFile) {
        env["APP_store.ca_file"] = storeSim.caFile;
    }
    const child = spawn(binary, [], { cwd: dir, env, stdio: ["ignore", "pipe", "pipe"] });
    const output = collectOutput(child);
    const url = `http://127.0.0.1:${port}`;
    const station = {
        dir,
        url,
        port,
        output,
        credentialsFile: path.join(dir, "credentials.json"),
        running: () => child.exitCode === null && child.signalCode === null,
        waitUntilServing: () => waitFor(() => stationServing(station), { what: "the station to serve", interval: 100 }),
        // Ctrl+C; the station is expected to end with status 0.
        async stop() {
            const status = await stopChild(child, "SIGINT");
            fs.rmSync(dir, { recursive: true, force: true });
            return status;
        },
    };
    await station.waitUntilServing();
    return station;
}

// Resolves once the station's front end answers its health check and its backend accepts
// connections on the fixed WebSocket port.
async function stationServing(station) {
    if (!station.running()) {
        throw new Error(`station exited early:\n${station.output.stdout}\n${station.output.stderr}`);
    }
    return (await httpOk(`${station.url}/healthcheck`)) && (await portOpen(STATION_WS_PORT));
}

function httpOk(url) {
    return new Promise((resolve) => {
        const req = http.get(url, (res) => {
            res.resume();
            resolve(res.statusCode >= 200 && res.statusCode < 300);
        });
        req.on("error", () => resolve(false));
        req.setTimeout(5000, () => { req.destroy(); resolve(false); });
    });
}

function portOpen(port) {
    return new Promise((resolve) => {
        const socket = net.connect(port, "127.0.0.1");
        socket.once("connect", () => { socket.destroy(); resolve(true); });
        socket.once("error", () => resolve(false));
    });
}
