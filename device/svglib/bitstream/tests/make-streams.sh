#!/bin/sh
# Writes the parser test streams into the folder $1 with what ffprobe and the trace_headers
# filter say of them: H.264 elementary streams from libx264 in the shapes the parsers must
# follow (progressive, MBAFF, weighted prediction, open GOP, B-pyramid with marking
# operations), interlaced open-GOP MPEG-2 video, MP3 and MP2 audio, and an MPEG-TS whose times
# cross the 33-bit wrap.
set -e
out="$1"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
probe() { ffprobe -v error -show_streams -show_frames -show_programs -of json "$1" > "$1.json"; }
trace() { ffmpeg -nostdin -hide_banner -i "$1" -c copy -bsf:v trace_headers -f null - 2>&1 | grep trace_headers > "$1.trace"; }
V="-f lavfi -i testsrc2=size=320x240:rate=25:duration=2"
X="-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25"

ff $V $X -bf 2 -f h264 progressive.h264
ff -f lavfi -i testsrc2=size=720x576:rate=25:duration=2 $X -bf 2 -flags +ildct+ilme -x264-params interlaced=1 \
   -f h264 mbaff.h264
ff $V $X -bf 0 -weightp 2 -f h264 weighted.h264
ff $V $X -bf 2 -g 12 -x264-params open-gop=1:keyint=12 -f h264 opengop.h264
ff $V -c:v libx264 -preset medium -pix_fmt yuv420p -g 25 -bf 3 -x264-params b-pyramid=normal -f h264 pyramid.h264
for f in progressive mbaff weighted opengop pyramid; do probe $f.h264; trace $f.h264; done

ff -f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -c:v mpeg2video -g 12 -bf 2 -flags +ilme+ildct -top 1 \
   -aspect 16:9 -a53cc 1 -f mpeg2video interlaced.m2v
probe interlaced.m2v

A="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2"
ff $A -c:a libmp3lame -b:a 128k -ac 2 -f mp3 audio.mp3
ff $A -c:a mp2 -b:a 192k -ac 2 -ar 48000 -f mp2 audio.mp2
ffprobe -v error -show_streams -show_packets -of json audio.mp3 > audio.mp3.json
ffprobe -v error -show_streams -show_packets -of json audio.mp2 > audio.mp2.json

ff -f lavfi -i testsrc2=size=160x120:rate=25:duration=5 $X -f mpegts -output_ts_offset 95440 wrap.ts
ffprobe -v error -show_programs -show_packets -select_streams v -of json wrap.ts > wrap.ts.json
