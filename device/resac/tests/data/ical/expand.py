# Independent expansion of the VEVENTs of an .ics file with dateutil's rrulestr.
# Usage: expand.py FILE WINDOW_START WINDOW_END  (seconds since the epoch)
# Prints "uid start end" (seconds since the epoch) for each occurrence that overlaps the window;
# zone-less times are read in the local zone of the process (TZ).
import datetime
import re
import sys

from dateutil import tz
from dateutil.rrule import rrulestr

path, wstart, wend = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
text = open(path).read().replace("\r\n", "\n").replace("\n ", "")


def parse_time(name_params, value):
    params = dict(p.split("=", 1) for p in name_params.split(";")[1:])
    if params.get("VALUE") == "DATE" or re.fullmatch(r"\d{8}", value):
        return datetime.datetime.strptime(value, "%Y%m%d")
    if value.endswith("Z"):
        return datetime.datetime.strptime(value, "%Y%m%dT%H%M%SZ").replace(tzinfo=tz.UTC)
    dt = datetime.datetime.strptime(value, "%Y%m%dT%H%M%S")
    return dt.replace(tzinfo=tz.gettz(params["TZID"])) if "TZID" in params else dt


def parse_duration(value):
    m = re.fullmatch(r"P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?", value)
    w, d, h, mi, s = (int(x) if x else 0 for x in m.groups())
    return datetime.timedelta(weeks=w, days=d, hours=h, minutes=mi, seconds=s)


def stamp(dt):
    return int(dt.timestamp())


for block in re.findall(r"BEGIN:VEVENT\n(.*?)END:VEVENT", text, re.S):
    lines = [l for l in block.split("\n") if l]
    props = [(l.split(":", 1)[0], l.split(":", 1)[1]) for l in lines]
    uid = next(v for k, v in props if k == "UID")
    start_key, start_value = next((k, v) for k, v in props if k.split(";")[0] == "DTSTART")
    dtstart = parse_time(start_key, start_value)
    end = next(((k, v) for k, v in props if k.split(";")[0] == "DTEND"), None)
    dur = next((v for k, v in props if k == "DURATION"), None)
    if end:
        duration = parse_time(*end) - dtstart
    elif dur:
        duration = parse_duration(dur)
    else:
        duration = datetime.timedelta(days=1) if start_value.isdigit() else datetime.timedelta(0)

    # rrulestr reads DTSTART, RRULE and EXDATE; RDATE with a TZID it cannot, so those go in by hand.
    rule_lines = [l for l in lines if l.split(":")[0].split(";")[0] in ("DTSTART", "RRULE", "EXDATE")]
    rset = rrulestr("\n".join(rule_lines), forceset=True)
    for k, v in props:
        if k.split(";")[0] == "RDATE":
            for value in v.split(","):
                rset.rdate(parse_time(k, value))
    for occurrence in rset:
        s, e = stamp(occurrence), stamp(occurrence + duration)
        if s >= wend:
            break
        if e > wstart:
            print(uid, s, e)
