// probe 200 75
function draw(g) {
  var lg = g.createLinearGradient(20, 0, 380, 0);
  lg.addColorStop(0, '#000000'); lg.addColorStop(1, '#ffffff');
  g.fillStyle = lg; g.fillRect(20, 20, 360, 110);
  var rg = g.createRadialGradient(200, 215, 5, 200, 215, 75);
  rg.addColorStop(0, '#e76f51'); rg.addColorStop(0.5, '#e9c46a'); rg.addColorStop(1, '#2a9d8f');
  g.fillStyle = rg; g.fillRect(110, 145, 180, 140);
}
