// probe 80 80
function draw(g) {
  g.lineWidth = 16; g.strokeStyle = '#264653';
  var joins = ['miter', 'round', 'bevel'];
  for (var i = 0; i < 3; i++) {
    g.lineJoin = joins[i];
    g.beginPath(); g.moveTo(30 + i * 125, 130); g.lineTo(80 + i * 125, 40); g.lineTo(130 + i * 125, 130); g.stroke();
  }
  g.lineWidth = 6; g.strokeStyle = '#e76f51';
  var caps = ['butt', 'round', 'square'];
  for (var j = 0; j < 3; j++) {
    g.lineCap = caps[j];
    g.beginPath(); g.moveTo(40, 180 + j * 25); g.lineTo(360, 180 + j * 25); g.stroke();
  }
  g.lineCap = 'butt'; g.setLineDash([12, 6]); g.lineDashOffset = 3; g.strokeStyle = '#2a9d8f';
  g.beginPath(); g.moveTo(40, 275); g.lineTo(360, 275); g.stroke();
}
