// image quads.png
// probe 30 30
// probe 150 30
// probe 250 110
// probe 110 240
// probe 330 210
// probe 380 250
function draw(g, img) {
  g.fillStyle = '#8ab17d'; g.fillRect(0, 160, 400, 140);
  g.drawImage(img, 20, 20);
  g.drawImage(img, 140, 20, 160, 120);
  g.drawImage(img, 40, 30, 40, 30, 20, 180, 120, 90);
  g.globalAlpha = 0.5; g.drawImage(img, 320, 200);
}
