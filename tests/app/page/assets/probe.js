// Marks the page as started once its module runs; end-to-end tests wait for this.
document.getElementById("root").textContent = "probe ready";
window.probeReady = true;
