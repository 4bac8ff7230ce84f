// probe 60 60
// probe 200 75
// probe 330 230
function draw(g) {
  g.fillStyle = '#1e60a0'; g.fillRect(20, 20, 120, 90);
  g.fillStyle = 'rgba(220, 60, 40, 1)'; g.fillRect(160, 30, 90, 90);
  g.strokeStyle = '#2a9d8f'; g.lineWidth = 6; g.strokeRect(270, 30, 100, 80);
  g.fillStyle = '#e9c46a'; g.fillRect(20, 150, 360, 120);
  g.clearRect(300, 200, 60, 60);
  g.fillStyle = '#264653'; g.fillRect(40, 170, 80, 40);
}
