#!/usr/bin/env python3
"""Writes a realistic pocket query (GPX 1.0 with groundspeak: cache data).

    python3 bench/gen_pq.py [--caches N] [--logs L] [--seed S] [--crlf]
                            [--giant-logs G] [--out PATH]

  --caches N      caches in the file (default 10000)
  --logs L        logs per cache (default 5)
  --seed S        seed of the generator (default 1)
  --crlf          CR LF line ends instead of LF
  --giant-logs G  add one cache with G logs in the middle of the file (or as
                  the only waypoint when N is 0); about 630 bytes per log
  --out PATH      where to write (default standard output)

The same options always give the same bytes; only the standard library is
used. Each cache carries what a real pocket query has: name, desc, url,
urlname, sym (`Geocache` or `Geocache Found`), type, and a groundspeak:cache
with its name, placer, owner, type, container, attributes, ratings, country,
state, short and long descriptions (escaped HTML), hints, logs and travel
bugs. About one cache in four is followed by child waypoints (parking,
stages, final). Texts mix ASCII, non-ASCII UTF-8 and the entities &amp;,
&lt;, &gt;, &quot; and &apos;. With 5 logs a cache takes about 8 KB:
10,000 caches make about 80 MB, 50,000 about 400 MB.
"""

import argparse
import random
import sys

CODE_DIGITS = "0123456789ABCDEFGHJKMNPQRTVWXYZ"

# cache type text, container it always has (None: the usual mix), weight
TYPES = (
    ("Traditional Cache", None, 500),
    ("Unknown Cache", None, 160),
    ("Multi-cache", None, 120),
    ("Letterbox Hybrid", None, 30),
    ("Earthcache", "Virtual", 40),
    ("Virtual Cache", "Virtual", 20),
    ("Webcam Cache", "Virtual", 8),
    ("Wherigo Cache", None, 20),
    ("Event Cache", "Other", 40),
    ("Cache In Trash Out Event", "Other", 12),
    ("Mega-Event Cache", "Other", 5),
    ("Project APE Cache", None, 2),
    ("Locationless (Reverse) Cache", "Virtual", 2),
    ("GPS Adventures Exhibit", "Other", 2),
)
CONTAINERS = (("Micro", 38), ("Small", 27), ("Regular", 18), ("Large", 3),
              ("Other", 6), ("Not chosen", 6), ("Virtual", 2))
LOGS = (("Found it", 700), ("Didn't find it", 90), ("Write note", 90),
        ("Owner Maintenance", 30), ("Needs Maintenance", 25),
        ("Temporarily Disable Listing", 10), ("Enable Listing", 10),
        ("Publish Listing", 8), ("Post Reviewer Note", 6),
        ("Needs Archived", 4), ("Update Coordinates", 3))
EVENT_LOGS = (("Attended", 70), ("Will Attend", 20), ("Write note", 8),
              ("Announcement", 2))
WEBCAM_LOGS = (("Webcam Photo Taken", 80), ("Didn't find it", 5),
               ("Write note", 15))
CHILDREN = (("PK", "Parking Area", 40), ("FN", "Final Location", 20),
            ("S1", "Stages of a Multicache", 15), ("QA", "Question to Answer", 10),
            ("TH", "Trailhead", 8), ("RP", "Reference Point", 7))
ATTRIBUTES = ((1, "Dogs"), (6, "Recommended for kids"), (7, "Takes less than an hour"),
              (8, "Scenic view"), (9, "Significant Hike"), (13, "Available at all times"),
              (14, "Recommended at night"), (15, "Available during winter"),
              (24, "Wheelchair accessible"), (25, "Parking available"),
              (26, "Public transportation"), (32, "Bicycles"), (40, "Stealth required"),
              (41, "Stroller accessible"), (47, "Field Puzzle"), (53, "Park and Grab"),
              (58, "Fuel Nearby"), (63, "Tourist Friendly"))
# country, states, latitude range, longitude range, weight
REGIONS = (
    ("Germany", ("Bayern", "Baden-Württemberg", "Sachsen", "Thüringen"),
     (47.4, 54.8), (6.0, 14.9), 30),
    ("United States", ("Oregon", "Illinois", "Texas", "Vermont"),
     (30.0, 47.0), (-123.0, -72.0), 28),
    ("Czechia", ("Praha", "Jihočeský kraj", "Plzeňský kraj"),
     (48.6, 51.0), (12.1, 18.8), 12),
    ("France", ("Bretagne", "Normandie", "Provence-Alpes-Côte d'Azur"),
     (43.0, 50.9), (-4.7, 7.6), 10),
    ("Norway", ("Vestland", "Trøndelag", "Oslo"),
     (58.0, 70.0), (5.0, 30.0), 8),
    ("Poland", ("Śląskie", "Mazowieckie", "Pomorskie"),
     (49.0, 54.8), (14.1, 24.1), 7),
    ("Japan", ("東京都", "大阪府", "北海道"),
     (31.0, 45.0), (129.0, 145.0), 5),
)

PLAIN = """a the old little hidden quiet near under behind over along across past
through beside bridge river stream forest wood path trail track road lane
corner bench tree oak beech pine stone rock wall fence gate field meadow hill
ridge summit valley lake pond shore spring well mill tower castle ruin chapel
church station railway quarry cave view sunset morning evening rain snow sun
wind walk hike quick easy nice lovely great long short with and for from after
before while found signed logged traded took left dropped coin bug swag log
book pencil container lid magnet nano film canister ammo box tupperware thanks
owner hider muggles careful please replace exactly as coordinates meters north
south east west parking dog kids history century local village town square
market fountain statue memorial plaque number letters count add stage final
puzzle solve checker bonus series event team""".split()
UNICODE = """Müller Straße Brücke Mühlbach Größe Zürichsee Čertovka říčka Łódź
żółw Trøndelag fjell Île château forêt café naïve déjà Ærø sjø 森の 神社
公園 ½ °C – — “quoted” ‘single’ …""".split()
ENTITIES = ("&amp;", "&lt;3", "&gt;", "&quot;TFTC&quot;", "R&amp;R", "a &lt; b",
            "Fish &amp; Chips", "&lt;-- here", "it&apos;s", "&quot;nice&quot;")
MARKUP = (("&lt;p&gt;", "&lt;/p&gt;"), ("&lt;b&gt;", "&lt;/b&gt;"),
          ("&lt;em&gt;", "&lt;/em&gt;"),
          ("&lt;span style=&quot;color:#336699&quot;&gt;", "&lt;/span&gt;"),
          ("&lt;font size=&quot;3&quot;&gt;", "&lt;/font&gt;"))
ADJECTIVES = """Hidden Old Lost Secret Little Big Blue Green Red Silent Windy
Sunny Misty Forgotten Ancient Crooked Lonely Happy Quiet Golden""".split()
NOUNS = """Bridge Oak Mill Stone Creek Tower Path Bench Well Chapel Owl Fox
Meadow Spring Quarry Lighthouse Station Fountain Castle Grove""".split()
PLACES = """Kreuzberg Riverside Maplewood Brno Plzeň Lyon Bergen Tromsø Kraków
Sapporo Elmhurst Fürth Würzburg Portland Évian Nîmes Oak Park Austin""".split()
TITLES = ("{a} {n}", "{a} {n} #{i}", "The {a} {n}", "{p} {n}", "{n} of {p}",
          "{p} Series - Stage {i}", "Fish &amp; Chips #{i}", "{a} &amp; {a} {n}",
          "Am {u}", "{u} {n}", "&lt;3 {p}", "Route {i} - {a} {n}",
          "{p}&apos;s {n}", "TB Hotel {p}", "{n} {i} ({p})", "&quot;{a}&quot; {n}")


def pick(rng, table):
    """One row of a table whose last column is the row's weight."""
    x = rng.random() * sum(row[-1] for row in table)
    for row in table:
        x -= row[-1]
        if x < 0:
            return row
    return table[-1]


def code(number, prefix="GC"):
    """A listing code: hexadecimal below 65536, base 31 above."""
    if number < 0x10000:
        return "%s%X" % (prefix, number)
    number += 411120
    out = ""
    while number:
        number, digit = divmod(number, 31)
        out = CODE_DIGITS[digit] + out
    return prefix + out


def date(days, seconds):
    """An ISO time `days` after 2001-01-01 (months of 30 days keep it simple)."""
    y, rest = divmod(days, 360)
    m, d = divmod(rest, 30)
    return "%04d-%02d-%02dT%02d:%02d:%02d" % (2001 + y, m + 1, d + 1, seconds // 3600,
                                             seconds // 60 % 60, seconds % 60)


class Words:
    """Sentence and user pools made once, so a big file is quick to write."""

    def __init__(self, rng):
        self.rng = rng
        self.sentences = [self.sentence() for _ in range(2500)]
        self.users = [self.user() for _ in range(3000)]

    def sentence(self):
        rng = self.rng
        words = []
        for _ in range(rng.randint(5, 22)):
            r = rng.random()
            if r < 0.06:
                words.append(rng.choice(UNICODE))
            elif r < 0.085:
                words.append(rng.choice(ENTITIES))
            elif r < 0.10:
                words.append(str(rng.randint(1, 2024)))
            else:
                words.append(rng.choice(PLAIN))
        s = " ".join(words)
        return s[0].upper() + s[1:] + rng.choice((".", ".", ".", "!", "?", "..."))

    def user(self):
        rng = self.rng
        r = rng.random()
        if r < 0.1:
            return "%s &amp; %s" % (rng.choice(ADJECTIVES), rng.choice(NOUNS))
        if r < 0.2:
            return "%s%d" % (rng.choice(UNICODE[:16]), rng.randint(1, 99))
        if r < 0.5:
            return "%s%s%d" % (rng.choice(NOUNS + PLACES).lower(), rng.choice("_.-"),
                               rng.randint(1, 999))
        return "%s %s" % (rng.choice(ADJECTIVES), rng.choice(NOUNS + PLACES))

    def text(self, lo, hi):
        return " ".join(self.rng.choice(self.sentences) for _ in range(self.rng.randint(lo, hi)))

    def title(self, i):
        rng = self.rng
        return rng.choice(TITLES).format(a=rng.choice(ADJECTIVES), n=rng.choice(NOUNS),
                                         p=rng.choice(PLACES), u=rng.choice(UNICODE[:12]), i=i)

    def html(self, paragraphs):
        rng = self.rng
        out = []
        for _ in range(paragraphs):
            open_tag, close_tag = rng.choice(MARKUP[1:])
            body = self.text(1, 6)
            if rng.random() < 0.15:
                body += ("&lt;br /&gt;&lt;img src=&quot;https://img.example.org/%08x.jpg&quot; "
                         "alt=&quot;&quot; /&gt;" % rng.getrandbits(32))
            if rng.random() < 0.2:
                body += "&amp;nbsp;"
            out.append("&lt;p&gt;%s%s%s&lt;/p&gt;" % (open_tag, body, close_tag))
        return "\n".join(out)


def header():
    return (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<gpx xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
        'xmlns:xsd="http://www.w3.org/2001/XMLSchema" version="1.0" '
        'creator="Groundspeak Pocket Query" '
        'xsi:schemaLocation="http://www.topografix.com/GPX/1/0 '
        'http://www.topografix.com/GPX/1/0/gpx.xsd '
        'http://www.groundspeak.com/cache/1/0/1 '
        'http://www.groundspeak.com/cache/1/0/1/cache.xsd" '
        'xmlns="http://www.topografix.com/GPX/1/0">\n'
        '  <name>Bench Pocket Query</name>\n'
        '  <desc>Geocache file generated by Groundspeak</desc>\n'
        '  <author>Groundspeak</author>\n'
        '  <email>contact@groundspeak.com</email>\n'
        '  <url>http://www.groundspeak.com</url>\n'
        '  <urlname>Geocaching - High Tech Treasure Hunting</urlname>\n'
        '  <time>2024-03-02T05:12:44.1234567Z</time>\n'
        '  <keywords>cache, geocache, groundspeak</keywords>\n'
        '  <bounds minlat="30.000000" minlon="-123.000000" maxlat="70.000000" '
        'maxlon="145.000000" />\n')


def cache(rng, words, index, cache_id, logs):
    """One cache waypoint and its child waypoints, as text."""
    out = []
    w = out.append
    country, states, lat_range, lon_range, _ = pick(rng, REGIONS)
    lat = rng.uniform(*lat_range)
    lon = rng.uniform(*lon_range)
    kind, fixed, _ = pick(rng, TYPES)
    container = fixed or pick(rng, CONTAINERS)[0]
    gc = code(cache_id)
    title = words.title(index % 89 + 1)
    owner = rng.choice(words.users)
    placer = owner if rng.random() < 0.85 else rng.choice(words.users)
    ratings = ("1", "1.5", "1.5", "2", "2", "2.5", "3", "3.5", "4", "4.5", "5")
    difficulty = rng.choice(ratings)
    terrain = rng.choice(ratings)
    placed = rng.randint(0, 8000)
    found = rng.random() < 0.2
    archived = rng.random() < 0.02
    available = not archived and rng.random() > 0.05
    w('  <wpt lat="%.6f" lon="%.6f">\n' % (lat, lon))
    w('    <time>%s</time>\n' % date(placed, 28800))
    w('    <name>%s</name>\n' % gc)
    w('    <desc>%s by %s, %s (%s/%s)</desc>\n' % (title, placer, kind, difficulty, terrain))
    w('    <url>http://www.geocaching.com/seek/cache_details.aspx?guid=%032x</url>\n'
      % rng.getrandbits(128))
    w('    <urlname>%s</urlname>\n' % title)
    w('    <sym>%s</sym>\n' % ("Geocache Found" if found else "Geocache"))
    w('    <type>Geocache|%s</type>\n' % kind)
    w('    <groundspeak:cache id="%d" available="%s" archived="%s" '
      'xmlns:groundspeak="http://www.groundspeak.com/cache/1/0/1">\n'
      % (cache_id, available, archived))
    w('      <groundspeak:name>%s</groundspeak:name>\n' % title)
    w('      <groundspeak:placed_by>%s</groundspeak:placed_by>\n' % placer)
    w('      <groundspeak:owner id="%d">%s</groundspeak:owner>\n' % (rng.randint(1000, 9999999), owner))
    w('      <groundspeak:type>%s</groundspeak:type>\n' % kind)
    w('      <groundspeak:container>%s</groundspeak:container>\n' % container)
    chosen = rng.sample(ATTRIBUTES, rng.randint(0, 6))
    if chosen:
        w('      <groundspeak:attributes>\n')
        for number, name in chosen:
            w('        <groundspeak:attribute id="%d" inc="%d">%s</groundspeak:attribute>\n'
              % (number, rng.random() >= 0.15, name))
        w('      </groundspeak:attributes>\n')
    w('      <groundspeak:difficulty>%s</groundspeak:difficulty>\n' % difficulty)
    w('      <groundspeak:terrain>%s</groundspeak:terrain>\n' % terrain)
    w('      <groundspeak:country>%s</groundspeak:country>\n' % country)
    w('      <groundspeak:state>%s</groundspeak:state>\n' % rng.choice(states))
    w('      <groundspeak:short_description html="True">%s</groundspeak:short_description>\n'
      % words.text(1, 3))
    r = rng.random()
    paragraphs = rng.randint(2, 6) if r < 0.6 else rng.randint(5, 11) if r < 0.92 else rng.randint(11, 30)
    w('      <groundspeak:long_description html="True">%s</groundspeak:long_description>\n'
      % words.html(paragraphs))
    w('      <groundspeak:encoded_hints>%s</groundspeak:encoded_hints>\n'
      % (words.text(1, 1) if rng.random() < 0.85 else ""))
    w('      <groundspeak:logs>\n')
    table = EVENT_LOGS if "Event" in kind else WEBCAM_LOGS if kind == "Webcam Cache" else LOGS
    day = 8200
    for _ in range(logs):
        day = max(placed, day - rng.randint(0, 30))
        w('        <groundspeak:log id="%d">\n' % rng.randint(10000000, 999999999))
        w('          <groundspeak:date>%s</groundspeak:date>\n' % date(day, 68400))
        w('          <groundspeak:type>%s</groundspeak:type>\n' % pick(rng, table)[0])
        w('          <groundspeak:finder id="%d">%s</groundspeak:finder>\n'
          % (rng.randint(1000, 9999999), rng.choice(words.users)))
        w('          <groundspeak:text encoded="False">%s</groundspeak:text>\n' % words.text(1, 6))
        w('        </groundspeak:log>\n')
    w('      </groundspeak:logs>\n')
    if rng.random() < 0.15:
        w('      <groundspeak:travelbugs>\n')
        for _ in range(rng.randint(1, 3)):
            w('        <groundspeak:travelbug id="%d" ref="%s">\n'
              % (rng.randint(10000, 9999999), code(rng.randint(70000, 9000000), "TB")))
            w('          <groundspeak:name>%s</groundspeak:name>\n' % words.title(rng.randint(1, 99)))
            w('        </groundspeak:travelbug>\n')
        w('      </groundspeak:travelbugs>\n')
    else:
        w('      <groundspeak:travelbugs />\n')
    w('    </groundspeak:cache>\n')
    w('  </wpt>\n')
    if rng.random() < 0.25:
        seen = []
        for _ in range(rng.randint(1, 3)):
            prefix, kind, _ = pick(rng, CHILDREN)
            if prefix in seen:
                continue
            seen.append(prefix)
            w('  <wpt lat="%.6f" lon="%.6f">\n' % (lat + rng.uniform(-0.004, 0.004),
                                                  lon + rng.uniform(-0.004, 0.004)))
            w('    <time>%s</time>\n' % date(placed, 28860))
            w('    <name>%s%s</name>\n' % (prefix, gc[2:]))
            w('    <cmt>%s</cmt>\n' % words.text(1, 1))
            w('    <desc>%s</desc>\n' % kind)
            w('    <url>http://www.geocaching.com/seek/wpt.aspx?WID=%032x</url>\n'
              % rng.getrandbits(128))
            w('    <urlname>%s</urlname>\n' % kind)
            w('    <sym>%s</sym>\n' % kind)
            w('    <type>Waypoint|%s</type>\n' % kind)
            w('  </wpt>\n')
    return "".join(out)


def main():
    ap = argparse.ArgumentParser(description="Write a realistic pocket query.")
    ap.add_argument("--caches", type=int, default=10000)
    ap.add_argument("--logs", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--crlf", action="store_true")
    ap.add_argument("--giant-logs", type=int, default=0)
    ap.add_argument("--out", default="-")
    args = ap.parse_args()
    if min(args.caches, args.logs, args.giant_logs) < 0:
        ap.error("counts must not be negative")

    rng = random.Random(args.seed)
    words = Words(rng)
    out = sys.stdout.buffer if args.out == "-" else open(args.out, "wb")

    def emit(text):
        if args.crlf:
            text = text.replace("\n", "\r\n")
        out.write(text.encode("utf-8"))

    emit(header())
    cache_id = 1000000
    giant_at = args.caches // 2 if args.giant_logs else -1
    batch = []
    for i in range(args.caches + (1 if args.giant_logs else 0)):
        cache_id += rng.randint(1, 300)
        batch.append(cache(rng, words, i, cache_id, args.giant_logs if i == giant_at else args.logs))
        if len(batch) >= 100:
            emit("".join(batch))
            batch = []
    emit("".join(batch))
    emit("</gpx>\n")
    out.flush()
    if out is not sys.stdout.buffer:
        out.close()


if __name__ == "__main__":
    main()
