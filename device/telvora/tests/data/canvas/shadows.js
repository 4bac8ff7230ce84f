// probe 70 60
function draw(g) {
  g.shadowColor = 'rgba(0, 0, 0, 0.6)'; g.shadowOffsetX = 8; g.shadowOffsetY = 6; g.shadowBlur = 10;
  g.fillStyle = '#3060c0'; g.fillRect(30, 30, 120, 80);
  g.shadowBlur = 0; g.shadowColor = '#e76f51'; g.shadowOffsetX = 5; g.shadowOffsetY = 5;
  g.strokeStyle = '#264653'; g.lineWidth = 6; g.strokeRect(220, 40, 140, 70);
  g.shadowColor = 'rgba(42, 157, 143, 0.8)'; g.shadowBlur = 4; g.shadowOffsetX = -6; g.shadowOffsetY = 8;
  g.beginPath(); g.arc(200, 210, 55, 0, 2 * Math.PI); g.fillStyle = '#e9c46a'; g.fill();
}
