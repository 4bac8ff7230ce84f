// probe 100 100
// probe 30 30
function draw(g) {
  g.beginPath(); g.rect(50, 50, 200, 150); g.clip();
  g.fillStyle = '#1e60a0'; g.fillRect(0, 0, 400, 300);
  g.beginPath(); g.arc(250, 200, 60, 0, 2 * Math.PI); g.fillStyle = '#e9c46a'; g.fill();
}
