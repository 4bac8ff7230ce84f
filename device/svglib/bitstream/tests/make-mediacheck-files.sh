#!/bin/sh
# Writes the media-check test files into the folder $1, each with ffprobe's view of its streams
# and container (FILE.json): H.264 at the sizes and rates the model limits cut at (4K, 1080p at
# 25, 30 and 60 fps, full range, PQ, 16 reference frames, a vlc and an iPhone-made file), HEVC
# (4K, Main 10, an intra-only profile), AV1, MPEG-2 High profile, MPEG-4 Part 2 in AVI, Matroska
# and MPEG-TS (also with GMC), Motion JPEG, a codec the player has no decoder for, and audio:
# 6-channel AC-3 and Opus, G.711 at 16 kHz, AAC in ADTS, WMA in ASF. Kept to a few frames each.
set -e
out="$1"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
probe() { ffprobe -v error -show_streams -show_format -of json "$1" > "$1.json"; }
src() { echo "-f lavfi -i testsrc2=size=$1:rate=$2:duration=$3"; }
X="-c:v libx264 -preset ultrafast -pix_fmt yuv420p"
S48="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5"

ff $(src 3840x2160 30 0.1) $X h264-4k30.mp4
for r in 25 30 60; do ff $(src 1920x1080 $r 0.2) $X h264-hd$r.mp4; done
ff $(src 640x360 25 0.2) $X -color_range pc -colorspace bt709 -color_primaries bt709 -color_trc bt709 h264-full.mp4
ff $(src 640x360 25 0.2) $X -colorspace bt2020nc -color_primaries bt2020 -color_trc smpte2084 h264-pq.mp4
ff $(src 1920x1080 25 0.2) -c:v libx264 -preset ultrafast -pix_fmt yuv420p -refs 16 -level 4.0 h264-refs16.mp4
# ffmpeg writes its own name as the encoder: the vlc file gets that tag rewritten in place.
ff $(src 640x360 25 0.2) $X h264-vlc.mkv
/usr/bin/python3 - h264-vlc.mkv <<'PY'
import re, sys
d = open(sys.argv[1], 'rb').read()
d = re.sub(rb'Lavf[0-9.]+', lambda m: (b'vlc 3.0.18' + b'.' * len(m.group()))[:len(m.group())], d)
open(sys.argv[1], 'wb').write(d)
PY
ff $(src 640x360 25 0.2) $X -metadata make=Apple -metadata model="iPhone 6" h264-iphone.mkv
ff $(src 640x360 25 0.2) -c:v libx264 -preset ultrafast -pix_fmt yuv420p -profile:v baseline h264-baseline.mp4
ff $(src 640x360 25 0.2) $X -f h264 - | ff -i - -c copy -bsf:v h264_mp4toannexb -f mpegts h264.ts

H="-c:v libx265 -preset ultrafast -x265-params log-level=error"
ff $(src 3840x2160 25 0.1) $H -pix_fmt yuv420p hevc-4k.mp4
ff $(src 640x360 25 0.2) $H -pix_fmt yuv420p10le hevc-main10.mp4
ff $(src 320x240 25 0.2) $H -pix_fmt yuv420p -profile:v main-intra hevc-intra.mkv
ff $(src 320x240 25 0.2) -c:v libaom-av1 -cpu-used 8 -g 5 -b:v 200k av1.mkv
ff $(src 352x288 25 0.2) -c:v mpeg2video -profile:v 1 -level:v 4 mpeg2-hp.mpg
ff $(src 352x288 25 0.2) -c:v mpeg2video mpeg2.mpg
for c in avi mkv ts; do ff $(src 352x288 25 0.4) -c:v mpeg4 -bf 2 mpeg4.$c; done
ff $(src 352x288 25 0.4) -c:v libxvid -gmc 1 -bf 2 xvid-gmc.avi
ff $(src 320x240 25 0.2) -c:v mjpeg -pix_fmt yuvj420p mjpeg.avi
ff $(src 320x240 25 0.2) -c:v ffv1 ffv1.mkv

P51="pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"
ff $S48 -af "$P51" -c:a ac3 -b:a 448k ac3-51.mkv
ff $S48 -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a libopus -mapping_family 1 opus-51.ogg
ff -f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.5 -c:a pcm_alaw g711-16k.wav
ff -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5 -c:a pcm_mulaw g711-8k.wav
ff -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 -ac 2 -c:a aac -f adts aac.aac
ff -f lavfi -i sine=frequency=440:sample_rate=96000:duration=0.5 -ac 2 -c:a aac aac-96k.m4a
ff -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 -ac 2 -c:a wmav2 wma.asf
ff $(src 640x360 25 0.5) -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 $X -c:a aac -ac 2 h264-aac.mp4
head -c 8192 /dev/zero | tr '\0' '\067' > noise.mp4
for f in *.mp4 *.mkv *.ts *.mpg *.avi *.ogg *.wav *.aac *.m4a *.asf; do
  [ "$f" = noise.mp4 ] || probe "$f"
done
