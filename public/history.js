// The history page: reads one day of the scan journal from the station (/history.json) and shows
// it newest first, with a filter by state, the day's totals and the CSV export of that day.
"use strict";

const dayPicker = document.getElementById("day-picker");
const previousButton = document.getElementById("previous-day");
const nextButton = document.getElementById("next-day");
const stateFilter = document.getElementById("state-filter");
const exportButton = document.getElementById("export-button");
const rowsBody = document.getElementById("history-rows");
const emptyNote = document.getElementById("history-empty");
const errorBox = document.getElementById("history-error");

let shown = null;  // the last day read: {day, previous, next, today, totals, entries}

function requestedDay() {
    const day = new URLSearchParams(window.location.search).get("day");
    return /^\d{4}-\d{2}-\d{2}$/.test(day || "") ? day : "";
}

function showError(text) {
    errorBox.textContent = text;
    errorBox.hidden = !text;
}

// "2026-12-17T15:04:05+01:00" -> "15:04:05" (the station's local time, as the export has it).
function timeOfDay(iso) {
    return iso.length >= 19 ? iso.substring(11, 19) : iso;
}

function cell(row, text, className) {
    const td = document.createElement("td");
    td.textContent = text === null || text === undefined ? "" : String(text);
    if (className) {
        td.className = className;
    }
    row.appendChild(td);
}

function render() {
    if (!shown) {
        return;
    }
    const filter = stateFilter.value;
    const fragment = document.createDocumentFragment();
    let count = 0;
    for (const entry of shown.entries) {
        if (filter !== "all" && entry.state !== filter) {
            continue;
        }
        const row = document.createElement("tr");
        row.dataset.state = entry.state;
        cell(row, timeOfDay(entry.time), "time");
        cell(row, entry.scan, "scan");
        cell(row, entry.product_code, "code");
        cell(row, entry.unit, "unit");
        cell(row, entry.quantity, "quantity");
        cell(row, entry.state, "state");
        cell(row, entry.detail, "detail");
        fragment.appendChild(row);
        count++;
    }
    rowsBody.replaceChildren(fragment);
    emptyNote.hidden = count !== 0;
    const totals = shown.totals;
    // Lines added are those the store took: still `added`, or `confirmed` by a cart read since;
    // the quantity counts the same lines.
    document.getElementById("total-added").textContent = totals.added + totals.confirmed;
    document.getElementById("total-quantity").textContent = totals.quantity;
    document.getElementById("total-confirmed").textContent = totals.confirmed;
    document.getElementById("total-unchecked").textContent = totals.unchecked;
    document.getElementById("total-not-in-cart").textContent = totals.not_in_cart;
    document.getElementById("total-unclear").textContent = totals.unclear;
    document.getElementById("total-failed").textContent = totals.failed;
    // `not checked` is the older rows' name for `unchecked`: shown only on days that have them.
    document.getElementById("total-not-checked").textContent = totals.not_checked;
    document.getElementById("not-checked-total").hidden = totals.not_checked === 0;
}

async function load(day) {
    const query = day ? "?day=" + encodeURIComponent(day) : "";
    let response;
    try {
        response = await fetch("/history.json" + query, {cache: "no-store"});
    } catch (error) {
        showError("The station did not answer: " + error.message);
        return;
    }
    if (!response.ok) {
        showError((await response.text()).trim());
        return;
    }
    shown = await response.json();
    showError("");
    dayPicker.value = shown.day;
    dayPicker.max = shown.today;
    nextButton.disabled = shown.day >= shown.today;
    exportButton.href = "/history.csv?from=" + shown.day + "&to=" + shown.day;
    const url = new URL(window.location.href);
    url.searchParams.set("day", shown.day);
    window.history.replaceState(null, "", url);
    render();
    document.body.dataset.loaded = shown.day;
}

previousButton.addEventListener("click", () => shown && load(shown.previous));
nextButton.addEventListener("click", () => shown && load(shown.next));
dayPicker.addEventListener("change", () => {
    if (dayPicker.value) {
        load(dayPicker.value);
    }
});
stateFilter.addEventListener("change", render);

load(requestedDay());
