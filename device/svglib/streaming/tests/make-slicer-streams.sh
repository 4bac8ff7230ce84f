#!/bin/sh
# Writes the slicer test streams into the folder $1, each with ffprobe's packet count beside it
# (<name>.count, and for video the key marks in <name>.keys): one second of elementary stream per codec the slicers cut, from ffmpeg's test
# pattern and a sine tone, plus a transport stream with two language-tagged audio tracks.
set -e
out="$1"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
count() { ffprobe -v error -select_streams 0 -count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$1" > "$1.count"; }
V="-f lavfi -i testsrc2=size=320x240:rate=25:duration=1"
A="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1"

ff $V -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 10 -bf 2 -f h264 video.h264
ff $V -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 10 -bf 0 -x264-params aud=1 -f h264 aud.h264
ff $V -c:v mpeg2video -g 10 -bf 2 -f mpeg2video video.m2v
ff $V -c:v mpeg4 -g 10 -bf 1 -f m4v video.m4v
ff $A -c:a ac3 -f ac3 audio.ac3
ff $A -c:a aac -f adts audio.adts
ff $A -c:a aac -f latm audio.latm
ff $A -c:a libmp3lame -write_xing 0 -id3v2_version 0 -f mp3 audio.mp3
ff $A -c:a dca -strict -2 -f dts audio.dts
for f in video.h264 aud.h264 video.m2v video.m4v audio.ac3 audio.adts audio.latm audio.mp3 audio.dts; do count $f; done
# The key-frame mark of each video packet, in stream order: K or _ (ffprobe's packet flags).
for f in video.h264 aud.h264 video.m2v video.m4v; do
  ffprobe -v error -show_entries packet=flags -of csv=p=0 $f | cut -c1 | tr -d '\n' > $f.keys
done

# Transport streams: H.264 with AAC (packet counts per stream), and video with English AC-3 and
# French AAC (PIDs and indices from ffprobe, one "index pid" line each).
ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
   -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 0 -c:a aac -f mpegts av.ts
for s in v a; do
  ffprobe -v error -select_streams $s -count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 av.ts > av.ts.$s.count
done
ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
   -map 0:v -map 1:a -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a:0 ac3 -c:a:1 aac \
   -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -f mpegts langs.ts
ffprobe -v error -show_entries stream=index,id -of csv=p=0 langs.ts | tr ',' ' ' | grep . | sort -u > langs.ts.pids
