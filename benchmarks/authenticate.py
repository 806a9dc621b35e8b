"""Validating a bearer token with a warm key cache, against calling PyJWT's
jwt.decode directly with the same key, in one process.

The module's work on top of the signature check is the header parsing, the
platform probe, the validator, the memoised key lookup and the error
mapping: the goal is less than 10 % on top of jwt.decode alone.

Run: .venv/bin/python benchmarks/authenticate.py [--calls N] [--rounds R]
"""

import argparse
import json
import os
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from jwt.algorithms import RSAAlgorithm

from halden_tessel_utils.common.security import authenticator
from halden_tessel_utils.joblib.utils import environment

OPTIONS = {"verify_iat": False, "verify_exp": True, "verify_aud": False}


def serve(documents):
    """An HTTP server on 127.0.0.1 serving {path: bytes}; returns its base URL."""

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            body = documents[self.path]
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    host, port = server.server_address
    return f"http://{host}:{port}"


def per_call(work, calls):
    start = time.perf_counter()
    for _ in range(calls):
        work()
    return (time.perf_counter() - start) / calls


def compare(name, ours, baseline, calls, rounds):
    """The fastest round of each, the rounds alternating so that both see the
    same machine load."""
    assert ours() == baseline()
    ours_times, baseline_times = [], []
    for _ in range(rounds):
        ours_times.append(per_call(ours, calls))
        baseline_times.append(per_call(baseline, calls))
    ours_us, baseline_us = min(ours_times) * 1e6, min(baseline_times) * 1e6
    print(f"{name:<34} {ours_us:9.1f} µs {baseline_us:9.1f} µs   "
          f"{ours_us - baseline_us:5.1f} µs  {(ours_us / baseline_us - 1) * 100:+5.1f} %")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=300)
    args = parser.parse_args()

    private = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    public = private.public_key()
    jwk = RSAAlgorithm.to_jwk(public, as_dict=True) | {"kid": "key-1", "alg": "RS256"}
    pem = public.public_bytes(serialization.Encoding.PEM,
                              serialization.PublicFormat.SubjectPublicKeyInfo)
    base = serve({"/keys": json.dumps({"keys": [jwk]}).encode(), "/pem": pem})
    os.environ[environment.CLOUD_IAM_PUBLIC_KEYS_URL] = base + "/keys"
    os.environ[environment.ZEM_IAM_PUBLIC_KEYS_URL] = base + "/pem"

    now = int(time.time())
    small = {"sub": "user-7", "uid": "1000331001", "username": "ada", "email": "ada@example.org",
             "iam_id": "IBMid-7", "account": {"bss": "acc-1"}, "iat": now, "exp": now + 86400}
    # The claims an identity service usually puts in an access token.
    typical = small | {
        "id": "IBMid-7", "realmid": "IBMid", "session_id": "C-" + "7" * 36, "jti": "a" * 36,
        "identifier": "7000000007", "given_name": "Ada", "family_name": "Lovelace",
        "name": "Ada Lovelace", "iss": "https://iam.example.org/identity",
        "aud": "default", "grant_type": "urn:ietf:params:oauth:grant-type:apikey",
        "scope": "openid", "client_id": "default", "acr": 1, "amr": ["pwd"],
        "authn": {"sub": "user-7", "iam_id": "IBMid-7", "name": "Ada Lovelace",
                  "given_name": "Ada", "family_name": "Lovelace", "email": "ada@example.org"},
        "account": {"valid": True, "bss": "a" * 32, "ims_user_id": "9000007", "frozen": True,
                    "ims": "2000007"},
    }
    for label, claims in [("small token", small), ("typical token", typical)]:
        token = jwt.encode(claims, private, algorithm="RS256", headers={"kid": "key-1"})
        print(f"\n{label} ({len(token)} characters), RS256, 2048-bit key, warm key cache")
        print(f"{'':<34} {'ours':>12} {'jwt.decode':>12}   {'overhead':>16}")
        compare_platforms(token, base, args)


def compare_platforms(token, base, args):
    header = "Bearer " + token
    algorithms = authenticator.ALL_ASYMMETRIC_ALGORITHMS

    os.environ.pop(environment.PLATFORM, None)
    cloud_key = authenticator.get_cloud_pubkey(token, base + "/keys")  # warms the cache
    compare("cloud: Authenticator.authenticate",
            lambda: authenticator.Authenticator(header).authenticate(),
            lambda: jwt.decode(jwt=token, key=cloud_key, algorithms=algorithms, options=OPTIONS),
            args.calls, args.rounds)

    os.environ[environment.PLATFORM] = "zem"
    zem_key = authenticator.get_zem_pubkey(base + "/pem")

    def decode_zem():
        payload = jwt.decode(jwt=token, key=zem_key, algorithms=algorithms, options=OPTIONS)
        return {"name": payload.get("username"), "email": payload.get("email"),
                "sub": payload.get("sub"), "iam_id": payload.get("uid"),
                "account": {"bss": payload.get("uid")}, "iat": payload.get("iat"),
                "exp": payload.get("exp")}

    compare("on premises: user token",
            lambda: authenticator.Authenticator(header).authenticate(),
            decode_zem, args.calls, args.rounds)


if __name__ == "__main__":
    main()
