// The tool pages' connection to the station: one WebSocket, opened again every second while the
// station is away. The station answers each request with one text, in order, so the oldest
// waiting request takes the next reply; the texts it sends unasked (the store's and the
// journal's states) are of no use to these pages and are left out.
"use strict";

// bar: the element shown while not connected; onOpen: called after each (re)connection.
function openStationSocket({ bar, onOpen }) {
    const url = "ws://127.0.0.1:3030/ws";
    const reconnectMs = 1000;
    let socket = null;
    let connected = false;
    let waiting = [];

    function connect() {
        const current = new WebSocket(url);
        socket = current;
        current.onopen = () => {
            connected = true;
            bar.hidden = true;
            onOpen?.();
        };
        current.onmessage = (event) => {
            if (typeof event.data !== "string") {
                return;
            }
            if (event.data.startsWith("status,") || event.data.startsWith("journal,")) {
                return;
            }
            const next = waiting.shift();
            if (next) {
                next.resolve(event.data);
            }
        };
        current.onclose = () => {
            if (socket !== current) {
                return;
            }
            connected = false;
            socket = null;
            bar.hidden = false;
            for (const request of waiting) {
                request.reject(new Error("Not connected to the station"));
            }
            waiting = [];
            setTimeout(connect, reconnectMs);
        };
    }

    connect();
    return {
        get connected() {
            return connected;
        },
        // The reply to `text`; rejected when the connection is down or drops first.
        request(text) {
            if (!connected) {
                return Promise.reject(new Error("Not connected to the station"));
            }
            return new Promise((resolve, reject) => {
                waiting.push({ resolve, reject });
                socket.send(text);
            });
        },
    };
}
