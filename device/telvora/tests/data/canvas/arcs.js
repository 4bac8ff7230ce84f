// probe 100 150
// probe 300 150
function draw(g) {
  g.fillStyle = '#e76f51'; g.beginPath(); g.arc(100, 150, 70, 0, 2 * Math.PI, false); g.fill();
  g.strokeStyle = '#264653'; g.lineWidth = 10;
  g.beginPath(); g.arc(300, 150, 70, 0, 1.5 * Math.PI, false); g.stroke();
  g.fillStyle = '#2a9d8f'; g.beginPath(); g.moveTo(300, 40); g.arc(300, 40, 30, 0, Math.PI, true); g.closePath(); g.fill();
  g.beginPath(); g.ellipse(200, 260, 60, 25, 0.3, 0, 2 * Math.PI, false); g.fillStyle = '#e9c46a'; g.fill();
}
