# Writes show.smil as a hostile author would: a picture whose src is a relative path of 9.8 MB,
# then one whose host name is 9.9 MB long (each just under the XML parser's own bound on an
# attribute), then a plain picture.
path = "a/" * 4900000 + "red.png"
host = "http://" + "h" * 9900000 + ".example/red.png"
with open("show.smil", "w") as f:
    f.write('''<?xml version="1.0" encoding="UTF-8"?>
<smil xmlns="http://www.w3.org/ns/SMIL" version="3.0" baseProfile="Language">
  <head>
    <layout>
      <root-layout width="640" height="360" backgroundColor="#000000"/>
      <region id="main" left="0" top="0" width="640" height="360" fit="fill"/>
    </layout>
  </head>
  <body>
    <seq>
      <img src="%s" region="main" dur="1s"/>
      <img src="%s" region="main" dur="1s"/>
      <img src="green.png" region="main" dur="2s"/>
    </seq>
  </body>
</smil>
''' % (path, host))
