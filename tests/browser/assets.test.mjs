// The two page sets on disk: shared files, the images' formats (the animation decoded by
// Chromium itself), and the drawing script reproducing the committed images.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, makeTempDir, repoRoot } from "./support.mjs";

const read = (...parts) => fs.readFileSync(path.join(repoRoot, ...parts));

test("each page set holds exactly the files the front end serves", () => {
    assert.deepEqual(fs.readdirSync(path.join(repoRoot, "admin")).sort(),
        ["Kestrion-Icon.png", "admin-scripts.js", "index.html", "styles.css"]);
    assert.deepEqual(fs.readdirSync(path.join(repoRoot, "public")).sort(),
        ["Kestrion-Icon.png", "done.gif", "history.css", "history.html", "history.js", "index.html", "links.html",
            "links.js", "scanner.html", "scanner.js", "scripts.js", "station-socket.js", "styles.css", "tools.css"]);
});

test("the style sheet and the icon are the same bytes in both page sets", () => {
    for (const name of ["styles.css", "Kestrion-Icon.png"]) {
        assert.ok(read("admin", name).equals(read("public", name)), `${name} differs between admin/ and public/`);
    }
});

test("the icon is a 567 x 524 8-bit RGBA PNG", () => {
    const png = read("public", "Kestrion-Icon.png");
    assert.ok(png.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])));
    assert.equal(png.toString("latin1", 12, 16), "IHDR");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [567, 524, 8, 6]);
});

let browser;
before(async () => {
    browser = await launchBrowser();
});
after(async () => {
    await browser?.close();
});

test("done.gif is a 498 x 498 animation of 21 frames of 100 ms that loops forever", async () => {
    const gif = read("public", "done.gif");
    assert.equal(gif.toString("latin1", 0, 6), "GIF89a");
    const page = await browser.context.newPage();
    // ImageDecoder needs a secure context; a loopback origin is one.
    await page.route("http://localhost/", (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<p>gif</p>" }));
    await page.goto("http://localhost/");
    const seen = await page.evaluate(async (base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const decoder = new ImageDecoder({ data: bytes, type: "image/gif" });
        await decoder.tracks.ready;
        await decoder.completed;
        const track = decoder.tracks.selectedTrack;
        const frames = [];
        for (let i = 0; i < track.frameCount; i++) {
            const { image } = await decoder.decode({ frameIndex: i });
            frames.push([image.displayWidth, image.displayHeight, image.duration]);
            image.close();
        }
        return { count: track.frameCount, loopsForever: track.repetitionCount === Infinity, frames };
    }, gif.toString("base64"));
    assert.equal(seen.count, 21);
    assert.equal(seen.loopsForever, true);
    assert.deepEqual(new Set(seen.frames.map((frame) => frame.join("x"))), new Set(["498x498x100000"]));
    await page.close();
});

test("the drawing script reproduces the committed images", () => {
    const out = makeTempDir("images");
    try {
        fs.mkdirSync(path.join(out, "admin"));
        fs.mkdirSync(path.join(out, "public"));
        execFileSync("python3", [path.join(repoRoot, "tools", "draw_images.py"), out], { stdio: "pipe" });
        for (const file of ["admin/Kestrion-Icon.png", "public/Kestrion-Icon.png", "public/done.gif"]) {
            assert.ok(fs.readFileSync(path.join(out, file)).equals(read(file)), `${file} is not what the script draws`);
        }
    } finally {
        fs.rmSync(out, { recursive: true, force: true });
    }
});
