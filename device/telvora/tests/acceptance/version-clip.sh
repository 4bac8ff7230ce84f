#!/bin/sh
# version-clip.sh RRGGBB FILE [WxH [SECONDS]]: an H.264 clip (160x120 and 2 s unless given, 25 fps,
# its index first) of one colour, the version a server holds, with noise that keeps its mean (and
# makes the file larger than a reader's buffer: about 290 KB for 2 s at 160x120) and a white bar
# running across its lowest quarter at half its width a second, the time within the pass. A frame shows which version plays and
# where in it; a freeze is a picture that stands still.
set -e
size=${3:-160x120}
seconds=${4:-2}
w=${size%x*}
h=${size#*x}
mkdir -p "$(dirname "$2")"
ffmpeg -v error -y -f lavfi -i "color=c=0x$1:s=$size:r=25:d=$seconds,noise=alls=12:allf=t" \
    -f lavfi -i "color=c=white:s=$((w / 10))x$((h / 4)):r=25:d=$seconds" \
    -filter_complex "[0][1]overlay=x='mod(t*main_w/2\,main_w)-overlay_w/2':y=main_h*3/4:shortest=1" \
    -c:v libx264 -preset ultrafast -bf 0 -g 25 -pix_fmt yuv420p -movflags +faststart "$2"
