// Test page script: records what the window tests look at.
window.mainRan = true;
window.pageObjectAtStart = typeof window.lanxi;
document.getElementById("mainState").textContent = "main.js 已运行";
var visits = Number(localStorage.getItem("fixture_visits") || "0") + 1;
localStorage.setItem("fixture_visits", String(visits));
document.getElementById("storageState").textContent = "本地存储计数：" + visits;
