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
ff $V -vf fade=t=in:st=0:d=1.5 $X -bf 0 -weightp 2 -f h264 weighted.h264
ff $V $X -bf 2 -g 12 -x264-params open-gop=1:keyint=12 -f h264 opengop.h264
# The pyramid stream also carries a colour description (BT.601 625, full range) for the checks.
ff $V -c:v libx264 -preset medium -pix_fmt yuv420p -g 25 -bf 3 -x264-params b-pyramid=normal \
   -color_primaries bt470bg -color_trc smpte170m -colorspace bt470bg -color_range pc -f h264 pyramid.h264
for f in progressive mbaff weighted opengop pyramid; do probe $f.h264; trace $f.h264; done

ff -f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -c:v mpeg2video -g 12 -bf 2 -flags +ilme+ildct -top 1 \
   -aspect 16:9 -a53cc 1 -f mpeg2video interlaced.m2v
probe interlaced.m2v
# Captions: ffmpeg makes none of its own, so A53 user data (a CC1 pair, an invalid construct and a
# field-2 pair per picture) is written into that stream, which ffmpeg then decodes and encodes
# again with -a53cc 1 into an MPEG-TS; ffmpeg's caption extraction of the result is the reference.
python3 - interlaced.m2v captions-src.m2v <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
def odd(b):
    return b | (0x80 if bin(b).count('1') % 2 == 0 else 0)
out, i, n = bytearray(), 0, 0
while True:
    j = d.find(b'\x00\x00\x01\x01', i)
    if j < 0:
        out += d[i:]
        break
    out += d[i:j]
    if d[d.rfind(b'\x00\x00\x01', 0, j) + 3] == 0xB5:  # the first slice after the picture's extension
        out += b'\x00\x00\x01\xb2GA94\x03' + bytes([0x43, 0xFF, 0xFC, odd(0x41 + n % 26), odd(0x61 + n % 26),
                                                 0xF8, 0x80, 0x80, 0xFD, 0x80, 0x80, 0xFF])
        n += 1
    out += d[j:j + 4]
    i = j + 4
open(sys.argv[2], 'wb').write(out)
PY
ff -i captions-src.m2v -c:v mpeg2video -g 12 -bf 2 -flags +ilme+ildct -top 1 -aspect 16:9 -a53cc 1 -f mpegts captions.ts
ff -i captions-src.m2v -c:v libx264 -preset veryfast -pix_fmt yuv420p -a53cc 1 -f h264 captions.h264
rm -f captions-src.m2v
for f in captions.ts captions.h264; do
  ffprobe -v error -f lavfi -i "movie=$f[out0+subcc]" -show_packets -show_data -select_streams s -of json > $f.cc.json
done

A="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2"
ff $A -c:a libmp3lame -b:a 128k -ac 2 -f mp3 audio.mp3
ff $A -c:a mp2 -b:a 192k -ac 2 -ar 48000 -f mp2 audio.mp2
ffprobe -v error -show_streams -show_packets -of json audio.mp3 > audio.mp3.json
ffprobe -v error -show_streams -show_packets -of json audio.mp2 > audio.mp2.json

ff -f lavfi -i testsrc2=size=160x120:rate=25:duration=5 $X -f mpegts -output_ts_offset 95440 wrap.ts
ffprobe -v error -show_programs -show_packets -select_streams v -of json wrap.ts > wrap.ts.json

# HEVC from libx265 in the shapes the HEVC parser follows: open GOP with RASL pictures, IDR
# pictures with RADL pictures at negative order counts, the default scaling lists, and 10-bit
# BT.2020 PQ with mastering display and content light level (also in Matroska).
H="-f lavfi -i testsrc2=size=640x360:rate=25:duration=2 -c:v libx265 -preset ultrafast"
P="log-level=error:keyint=12:min-keyint=12:bframes=3:scenecut=0"
ff $H -x265-params "$P:open-gop=1" -f hevc opengop.hevc
ff $H -x265-params "$P:open-gop=0:radl=3" -f hevc radl.hevc
ff $H -x265-params "$P:scaling-list=default" -f hevc scaling.hevc
PQ="$P:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400"
ff $H -pix_fmt yuv420p10le -x265-params "$PQ" -f hevc pq.hevc
ff $H -pix_fmt yuv420p10le -x265-params "$PQ" pq.mkv
for f in opengop radl scaling pq; do probe $f.hevc; trace $f.hevc; done

# AV1: libaom with hidden frames and shown existing frames, 2x2 tiles and film grain (1 s of
# 640x360: it is the slow encoder), and SVT-AV1; both as low-overhead OBU streams.
ff -f lavfi -i testsrc2=size=640x360:rate=25:duration=1 -c:v libaom-av1 -cpu-used 8 -lag-in-frames 16 \
   -auto-alt-ref 1 -tiles 2x2 -denoise-noise-level 8 -g 25 -b:v 500k -f obu aom.obu
ff -f lavfi -i testsrc2=size=640x360:rate=25:duration=2 -c:v libsvtav1 -preset 12 -g 25 -f obu svt.obu 2>/dev/null
for f in aom svt; do probe $f.obu; trace $f.obu; done

# MPEG-4 Part 2 from FFmpeg's encoder (B-frames, GOV headers) in AVI and libxvid with global
# motion compensation in AVI, Matroska and MPEG-TS; each also as the elementary stream ffmpeg
# copies out of it (with the container's configuration bytes in front of key frames), which the
# tests feed to the parser. ffprobe describes the container's stream and the elementary stream's
# frames (its AVI demuxer drops a picture of a packed stream).
M="-f lavfi -i testsrc2=size=352x288:rate=25:duration=2"
ff $M -c:v mpeg4 -bf 2 -g 12 -f avi mpeg4.avi
for c in avi mkv ts; do ff $M -c:v libxvid -gmc 1 -bf 2 -g 12 xvid-gmc.$c; done
for f in mpeg4.avi xvid-gmc.avi xvid-gmc.mkv xvid-gmc.ts; do
  ff -i $f -c:v copy -bsf:v dump_extra -f m4v $f.m4v 2>/dev/null
  ffprobe -v error -show_streams -of json $f > $f.json
  ffprobe -v error -show_frames -of json $f.m4v > $f.m4v.json
done

# Motion JPEG from FFmpeg's encoder with the typical Huffman tables in the three samplings, and
# still JPEGs from Pillow (Debian's interpreter: another python3 may come first on the PATH): CMYK
# (Adobe transform 0) and RGB with Exif orientation 6 and resolutions 72 and 96.
for s in 420 422 444; do
  ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=0.4 -c:v mjpeg -pix_fmt yuvj${s}p -huffman default \
     -f mjpeg mjpeg$s.mjpeg
  ffprobe -v error -show_streams -show_frames -of json mjpeg$s.mjpeg > mjpeg$s.mjpeg.json
done
/usr/bin/python3 - <<'PY'
from PIL import Image
from PIL.TiffImagePlugin import IFDRational
Image.new('CMYK', (64, 48), (10, 20, 30, 40)).save('cmyk.jpg')
exif = Image.Exif()
exif[274] = 6
exif[282] = IFDRational(72, 1)
exif[283] = IFDRational(96, 1)
exif[296] = 2
Image.new('RGB', (64, 48), (200, 20, 30)).save('exif.jpg', exif=exif.tobytes())
PY
for f in cmyk exif; do ffprobe -v error -show_streams -of json $f.jpg > $f.jpg.json; done
