// Administrator page: sends the store account to the backend, then waits for the restart into operator mode.
"use strict";

const WEBSOCKET_URL = "ws://127.0.0.1:3030/ws";
const HEALTH_CHECK_PERIOD_MS = 2000;
const RESTART_COLOUR = "#007BFF";

const form = document.querySelector("form");
const usernameInput = document.getElementById("username");
const passwordInput = document.getElementById("password");
const errorBar = document.getElementById("error-bar");

let socket = null;
let healthCheckTimer = null;
let reloading = false;

function showMessage(text, background = "") {
    errorBar.textContent = text;
    errorBar.style.backgroundColor = background;
    errorBar.style.display = "block";
}

// The backend turns a request down either with an "Error: " reply or with one of the
// credential-writing failures; nothing else it answers to create_credentials is a failure.
function isFailureReply(text) {
    return text.startsWith("Error: ") ||
        text.startsWith("Invalid create_credentials message format") ||
        text.startsWith("Failed to ");
}

async function checkHealth() {
    try {
        const response = await fetch("/healthcheck", { method: "HEAD", cache: "no-store" });
        if (response.ok && !reloading) {
            reloading = true;
            clearInterval(healthCheckTimer);
            location.reload();
        }
    } catch (error) {
        console.log("Service not available yet, retrying...");
    }
}

// The front end is briefly down while the services restart; the first answer means the
// operator page is being served at this same address.
function startHealthCheckPoll() {
    if (healthCheckTimer === null) {
        healthCheckTimer = setInterval(checkHealth, HEALTH_CHECK_PERIOD_MS);
    }
}

function handleReply(text) {
    console.log("Message from server: " + text);
    if (isFailureReply(text)) {
        showMessage(text);
        return;
    }
    console.log("Credentials created successfully!");
    showMessage("Credentials created. Restarting services...", RESTART_COLOUR);
    startHealthCheckPoll();
}

function submitCredentials(event) {
    event.preventDefault();
    const username = usernameInput.value.trim();
    const password = passwordInput.value.trim();
    if (username === "" || password === "") {
        showMessage("Username and password are required.");
        return;
    }
    socket.send(`create_credentials,${username},${password}`);
    // The password never goes to the console.
    console.log("Sent: create_credentials," + username);
}

function connect() {
    console.log("Admin WebSocket URL: " + WEBSOCKET_URL);
    socket = new WebSocket(WEBSOCKET_URL);
    socket.onopen = () => {
        console.log("Admin WebSocket connection open!");
    };
    socket.onerror = (error) => {
        console.log("Admin WebSocket Error: ", error);
    };
    socket.onmessage = (event) => {
        if (typeof event.data === "string") {
            handleReply(event.data);
        }
    };
}

form.addEventListener("submit", submitCredentials);

if ("WebSocket" in window) {
    connect();
} else {
    alert("Your browser does not support WebSockets.");
}
