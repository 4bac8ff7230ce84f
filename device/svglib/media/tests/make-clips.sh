#!/bin/sh
# Writes the media test clips into the folder $1: two seconds of the lavfi test pattern (320x240,
# 25 frames/s) and a sine tone, in each container and codec pair the demux tests read.
set -e
out="$1"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
V="-f lavfi -i testsrc2=size=320x240:rate=25:duration=2"
A="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2"
printf '1\n00:00:00,200 --> 00:00:01,000\nfirst line\n\n2\n00:00:01,200 --> 00:00:01,800\nsecond line\n' > subs.srt

ff $V $A -map 0:v -map 1:a -c:v libx264 -preset veryfast -g 25 -bf 2 -pix_fmt yuv420p -c:a aac -ac 2 clip.mp4
ff $V $A -map 0:v -map 1:a -c:v libx264 -preset veryfast -g 25 -bf 2 -pix_fmt yuv420p -c:a aac -ac 2 \
   -movflags +faststart faststart.mp4
ff $V $A -i subs.srt -map 0:v -map 1:a -map 2:s -c:v libx265 -preset ultrafast -x265-params log-level=error \
   -g 25 -pix_fmt yuv420p -c:a libopus -ac 2 -c:s srt clip.mkv
ff $V $A -map 0:v -map 1:a -c:v mpeg2video -g 12 -bf 2 -b:v 800k -c:a ac3 -ac 2 -f mpegts clip.ts
ff $V $A -map 0:v -map 1:a -c:v mpeg2video -g 12 -bf 2 -b:v 800k -c:a mp2 -ac 2 -f vob clip.mpg
ff $A -c:a mp2 -ac 2 -f mpeg audio.mpg
# An MPEG-1 system stream as the old encoders wrote them: some anchors' packets carry no time.
ff -f lavfi -i testsrc=size=352x288:rate=25:duration=4 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 \
   -map 0:v -map 1:a -c:v mpeg1video -b:v 1150k -bf 2 -g 15 -c:a mp2 -ac 2 -b:a 224k -f mpeg mpeg1.mpg
# The same as encoders that leave the time stamps off their last video packets end it.
ff -f lavfi -i testsrc=size=352x288:rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 \
   -map 0:v -map 1:a -c:v mpeg1video -b:v 1150k -bf 2 -g 15 -c:a mp2 -ac 2 -b:a 224k -f mpeg stamped-end.mpg
python3 "$(dirname "$0")/strip-pts.py" stamped-end.mpg untimed-end.mpg 4
rm -f stamped-end.mpg
# A program stream whose sound goes on a second after its last picture.
ff -f lavfi -i testsrc=size=352x288:rate=25:duration=1 $A -map 0:v -map 1:a -c:v mpeg1video -b:v 1150k -c:a mp2 \
   -ac 2 -f mpeg longsound.mpg
# A transport stream whose 33-bit clock of 90 kHz wraps 0.5 s after its first picture (its muxer
# adds 1.4 s to the offset).
ff $V $A -map 0:v -map 1:a -c:v mpeg2video -g 12 -bf 2 -b:v 800k -c:a mp2 -ac 2 -f mpegts \
   -output_ts_offset 95441.8177 wrap.ts
ff $V $A -map 0:v -map 1:a -c:v mjpeg -pix_fmt yuvj420p -q:v 5 -c:a pcm_s16le -ac 2 mjpeg.avi
ff $V $A -map 0:v -map 1:a -c:v mpeg4 -g 25 -q:v 5 -c:a libmp3lame -ac 2 -ar 44100 mpeg4.avi
ff $V $A -map 0:v -map 1:a -c:v libsvtav1 -preset 12 -g 25 -pix_fmt yuv420p -c:a eac3 -ac 2 av1.mkv 2>/dev/null
ff $A -c:a wmav2 -ac 2 -f asf clip.wma
ff $A -c:a pcm_s16le -ac 1 clip.wav
ff $V $A -map 0:v -map 1:a -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -b:v 300k -c:a libopus -ac 2 \
   vp9.webm
rm -f subs.srt
