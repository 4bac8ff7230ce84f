// probe 30 30
function draw(g) {
  g.translate(200, 150);
  for (var i = 0; i < 8; i++) {
    g.save(); g.rotate(i * Math.PI / 4); g.globalAlpha = 0.3 + i * 0.08;
    g.fillStyle = i % 2 ? '#264653' : '#e76f51'; g.fillRect(40, -12, 90, 24);
    g.restore();
  }
  g.scale(1.5, 0.75); g.fillStyle = '#2a9d8f'; g.fillRect(-20, -20, 40, 40);
}
