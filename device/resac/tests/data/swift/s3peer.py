#!/usr/bin/python3
# A second S3 client beside the one under test: sets up buckets and incomplete uploads in the
# test peer and reads back what the service stored. Run inside the peer's network namespace:
#   s3peer.py CA ACCESS_KEY SECRET <COMMANDS
# with one command and its arguments per line of standard input (one interpreter start for all).
# Each answers on its own lines; a failed command prints "ERROR <S3 code> <message>" and the next
# one runs. "secret S" signs the following commands with the secret S; "end" prints "end" and
# flushes, so a caller can keep the process and send the next batch later.
import socket
import sys

import boto3
from botocore.config import Config

REGION = "eu-west-1"
ENDPOINT = "https://s3.dualstack.%s.localhost" % REGION

# glibc does not resolve names under "localhost" (libcurl does); the peer lives on 127.0.0.1.
_getaddrinfo = socket.getaddrinfo


def _loopback_getaddrinfo(host, *args, **kwargs):
    if isinstance(host, str) and (host == "localhost" or host.endswith(".localhost")):
        host = "127.0.0.1"
    return _getaddrinfo(host, *args, **kwargs)


socket.getaddrinfo = _loopback_getaddrinfo


def client(ca, key, secret):
    return boto3.client("s3", endpoint_url=ENDPOINT, region_name=REGION, verify=ca,
                        aws_access_key_id=key, aws_secret_access_key=secret,
                        config=Config(s3={"addressing_style": "virtual"}, signature_version="s3v4",
                                      retries={"max_attempts": 1}))


def pattern(size, seed, offset=0):
    # The tests' pattern: byte i of an object is (i * 7 + seed) mod 251 (period 251).
    period = bytes((i * 7 + seed) % 251 for i in range(251))
    start = offset % 251
    reps = (start + size) // 251 + 1
    return (period * reps)[start:start + size]


def run(s3, cmd, args):
    if cmd == "mb":
        s3.create_bucket(Bucket=args[0])
    elif cmd == "put":  # BUCKET KEY SIZE SEED
        s3.put_object(Bucket=args[0], Key=args[1], Body=pattern(int(args[2]), int(args[3])))
    elif cmd == "put-file":  # BUCKET KEY FILE
        with open(args[2], "rb") as f:
            s3.put_object(Bucket=args[0], Key=args[1], Body=f)
    elif cmd == "fill":  # BUCKET PREFIX COUNT: COUNT small objects PREFIXnnnnn
        from concurrent.futures import ThreadPoolExecutor
        bucket, prefix, count = args[0], args[1], int(args[2])
        with ThreadPoolExecutor(16) as pool:
            list(pool.map(lambda i: s3.put_object(Bucket=bucket, Key="%s%05d" % (prefix, i),
                                                  Body=b"x%d" % i), range(count)))
    elif cmd == "upload":  # BUCKET KEY SIZE SEED PART_SIZE: boto3's own multipart upload
        import io
        from boto3.s3.transfer import TransferConfig
        part = int(args[4])
        s3.upload_fileobj(io.BytesIO(pattern(int(args[2]), int(args[3]))), args[0], args[1],
                          Config=TransferConfig(multipart_threshold=part, multipart_chunksize=part))
    elif cmd == "head":  # BUCKET KEY -> ETag, length and content type
        h = s3.head_object(Bucket=args[0], Key=args[1])
        print(h["ETag"], h["ContentLength"], h["ContentType"])
    elif cmd == "verify":  # BUCKET KEY SIZE SEED -> "same" when the object holds that pattern
        body = s3.get_object(Bucket=args[0], Key=args[1])["Body"].read()
        print("same" if body == pattern(int(args[2]), int(args[3])) else "differs (%d bytes)" % len(body))
    elif cmd == "get":  # BUCKET KEY FILE
        s3.download_file(args[0], args[1], args[2])
    elif cmd == "list":  # BUCKET PREFIX -> key count through the paginator
        n = 0
        for page in s3.get_paginator("list_objects_v2").paginate(Bucket=args[0], Prefix=args[1]):
            n += len(page.get("Contents", []))
        print(n)
    elif cmd == "time-list":  # BUCKET PREFIX RUNS -> keys and nanoseconds per paginated listing
        import time
        runs, n = int(args[2]), 0
        start = time.perf_counter_ns()
        for _ in range(runs):
            n = 0
            for page in s3.get_paginator("list_objects_v2").paginate(Bucket=args[0], Prefix=args[1]):
                n += len(page.get("Contents", []))
        print(n, (time.perf_counter_ns() - start) // runs)
    elif cmd == "keys":  # BUCKET -> every key
        for page in s3.get_paginator("list_objects_v2").paginate(Bucket=args[0]):
            for o in page.get("Contents", []):
                print(o["Key"])
    elif cmd == "initiate":  # BUCKET KEY -> upload id
        print(s3.create_multipart_upload(Bucket=args[0], Key=args[1])["UploadId"])
    elif cmd == "upload-part":  # BUCKET KEY UPLOAD_ID PART_NUMBER SIZE SEED OFFSET -> ETag
        data = pattern(int(args[4]), int(args[5]), int(args[6]))
        print(s3.upload_part(Bucket=args[0], Key=args[1], UploadId=args[2],
                             PartNumber=int(args[3]), Body=data)["ETag"])
    elif cmd == "uploads":  # BUCKET -> "key upload-id" per incomplete upload, as listed
        r = s3.list_multipart_uploads(Bucket=args[0])
        for u in r.get("Uploads", []):
            print(u["Key"], u["UploadId"])
    elif cmd == "parts":  # BUCKET KEY UPLOAD_ID -> part numbers
        r = s3.list_parts(Bucket=args[0], Key=args[1], UploadId=args[2])
        print(" ".join(str(p["PartNumber"]) for p in r.get("Parts", [])))
    elif cmd == "presign":  # BUCKET KEY -> URL
        print(s3.generate_presigned_url("get_object", Params={"Bucket": args[0], "Key": args[1]},
                                        ExpiresIn=3600))
    else:
        raise ValueError("unknown command " + cmd)


def main(argv):
    ca, key = argv[1], argv[2]
    s3 = client(ca, key, argv[3])
    while True:
        line = sys.stdin.readline()  # a line at a time: the caller waits for each batch's answer
        if not line:
            break
        words = line.split()
        if not words:
            continue
        if words[0] == "end":
            print("end", flush=True)
            continue
        if words[0] == "secret":
            s3 = client(ca, key, words[1])
            continue
        try:
            run(s3, words[0], words[1:])
        except Exception as e:  # the test shows the reason
            code = getattr(e, "response", {}).get("Error", {}).get("Code", "")
            print("ERROR", code, e)
        sys.stdout.flush()


if __name__ == "__main__":
    main(sys.argv)
