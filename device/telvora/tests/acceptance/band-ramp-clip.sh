#!/bin/sh
# band-ramp-clip.sh FILE RRGGBB SECONDS WxH ENCODER-OPTIONS...: a clip (25 fps) whose upper half is
# one colour, the clip's own (which clip shows), and whose lower half is a grey ramp, 0 at the
# start and 255 at the end of its SECONDS (where in the clip it is: `clocked`). The container
# follows FILE's extension, the codec the options.
set -e
out=$1
rgb=$2
seconds=$3
size=$4
shift 4
h=${size#*x}
r=$((0x$(echo "$rgb" | cut -c1-2)))
g=$((0x$(echo "$rgb" | cut -c3-4)))
b=$((0x$(echo "$rgb" | cut -c5-6)))
ramp="255*T/$seconds"
ffmpeg -v error -y -f lavfi -i "color=c=black:s=$size:r=25:d=$seconds,format=rgb24,geq=r='if(lt(Y,$h/2),$r,$ramp)':g='if(lt(Y,$h/2),$g,$ramp)':b='if(lt(Y,$h/2),$b,$ramp)'" \
    "$@" "$out"
