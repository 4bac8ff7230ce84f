# A shop's catalogue feed: 20,000 products, about 5 MB of JSON.
import json
import random

random.seed(1)
kinds = ["dairy", "bakery", "produce", "frozen", "drinks", "household", "snacks", "meat"]
products = [{"id": i, "name": "Product %05d %s" % (i, random.choice(kinds)), "price": round(random.random() * 100, 2),
             "stock": random.randint(0, 500), "category": random.choice(kinds),
             "updated": "2026-12-31T10:%02d:%02dZ" % (i % 60, (i * 7) % 60),
             "tags": [random.choice(kinds) for _ in range(3)],
             "description": "A fine product, item number %d of the catalogue, shelf %d." % (i, i % 40)}
            for i in range(20000)]
with open("www/feed.json", "w") as out:
    json.dump(products, out)
