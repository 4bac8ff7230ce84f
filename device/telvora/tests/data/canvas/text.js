// fonts private
// Glyph edges differ (measured 2,611 pixels beyond the fuzz; all text one pixel sideways 4,300-4,500,
// one down 4,650); the bar is measureText's width, its last partial pixel within 2 levels.
// tolerance 3200
// probe 30 62
// probe 249 62
// maxWidth is left out: the player scales the whole text down, keeping its proportions, where
// Chromium narrows it only (the unit tests hold the player's rule).
function draw(g) {
  g.font = '28px "DejaVu Sans"'; g.fillStyle = '#1d3557';
  g.fillText('Canvas text 123', 20, 50);
  g.fillRect(20, 60, g.measureText('Canvas text 123').width, 6);
  g.textAlign = 'center'; g.textBaseline = 'middle'; g.fillStyle = '#e63946';
  g.fillText('Centred', 200, 120);
  g.font = 'bold 22px "DejaVu Serif"'; g.textAlign = 'right'; g.textBaseline = 'bottom';
  g.strokeStyle = '#2a9d8f'; g.lineWidth = 1; g.strokeText('Stroked right', 380, 200);
  g.font = '20px "DejaVu Sans"'; g.textAlign = 'left'; g.textBaseline = 'top'; g.fillStyle = '#000000';
  g.fillText('Top baseline, left', 20, 240);
}
