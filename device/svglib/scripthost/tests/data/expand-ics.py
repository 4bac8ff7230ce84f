"""Occurrences of each event of an iCalendar file that overlap [from, to) (ms since the epoch),
expanded with icalendar and dateutil: [summary, start ms] pairs as JSON, sorted. Floating and
all-day times are local; TZID times keep their zone's wall clock across its changes."""
import datetime
import json
import sys
import zoneinfo

import icalendar
from dateutil import rrule, tz


def wall(value, zone):
    """A naive wall-clock time and the zone it is read in."""
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            return value, zone
        name = getattr(value.tzinfo, "zone", None) or str(value.tzinfo)
        if name == "UTC":
            return value.replace(tzinfo=None), datetime.timezone.utc
        return value.replace(tzinfo=None), zoneinfo.ZoneInfo(name)
    return datetime.datetime(value.year, value.month, value.day), zone


def main():
    path, start, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    local = tz.tzlocal()
    with open(path, "rb") as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    out = []
    for event in calendar.walk("VEVENT"):
        first, zone = wall(event.decoded("DTSTART"), local)
        duration = wall(event.decoded("DTEND"), zone)[0] - first
        starts = [first]
        if "RRULE" in event:
            text = event["RRULE"].to_ical().decode()
            if isinstance(event.decoded("DTSTART"), datetime.datetime) and zone is not local and "UNTIL=" in text:
                # UNTIL is UTC there: compare it in the wall clock of the event's zone
                until = event["RRULE"]["UNTIL"][0]
                if until.tzinfo is not None:
                    wall_until = until.astimezone(zone).replace(tzinfo=None)
                    text = ";".join(p for p in text.split(";") if not p.startswith("UNTIL="))
                    text += ";UNTIL=" + wall_until.strftime("%Y%m%dT%H%M%S")
            # wall times past the window's end (a day of margin for the zone) end the walk
            last = datetime.datetime.utcfromtimestamp(end / 1000) + datetime.timedelta(days=1)
            starts = []
            for s in rrule.rrulestr(text, dtstart=first):
                if s > last:
                    break
                starts.append(s)
        excluded = set()
        for group in event.get("EXDATE", []) if isinstance(event.get("EXDATE"), list) else (
                [event["EXDATE"]] if "EXDATE" in event else []):
            for d in group.dts:
                excluded.add(wall(d.dt, zone)[0])
        for s in starts:
            if s in excluded:
                continue
            begin = int(s.replace(tzinfo=zone).timestamp() * 1000)
            finish = int((s + duration).replace(tzinfo=zone).timestamp() * 1000)
            if begin < end and finish > start:
                out.append([str(event["SUMMARY"]), begin])
    out.sort(key=lambda e: (e[1], e[0]))
    print(json.dumps(out, ensure_ascii=False, separators=(",", ":")))


main()
