"""Where the service runs and the addresses it talks to.

Everything is read from environment variables at each call, so a process
(or a test) that changes them is seen at once:

- HALDEN_TESSEL_PLATFORM: "zem" on the on-premises platform; anything else,
  or nothing, means the cloud.
- HALDEN_TESSEL_CLOUD_IAM_PUBLIC_KEYS_URL: the identity service's key set (JWKS).
- HALDEN_TESSEL_ZEM_IAM_PUBLIC_KEYS_URL: the on-premises platform's public key (PEM).
- HALDEN_TESSEL_ZEM_CA_BUNDLE: a CA bundle that the on-premises platform's
  certificate is verified against; without it the certificate is not verified.
- HALDEN_TESSEL_GATEWAY_URL: the gateway's base URL (a trailing slash is dropped).
"""

import os

PLATFORM = "HALDEN_TESSEL_PLATFORM"
CLOUD_IAM_PUBLIC_KEYS_URL = "HALDEN_TESSEL_CLOUD_IAM_PUBLIC_KEYS_URL"
ZEM_IAM_PUBLIC_KEYS_URL = "HALDEN_TESSEL_ZEM_IAM_PUBLIC_KEYS_URL"
ZEM_CA_BUNDLE = "HALDEN_TESSEL_ZEM_CA_BUNDLE"
GATEWAY_URL = "HALDEN_TESSEL_GATEWAY_URL"

ZEM_PLATFORM = "zem"

_environ = os.environ


class Environment:
    """The platform and endpoints of the running service."""

    @staticmethod
    def is_zem() -> bool:
        return _environ.get(PLATFORM, "").strip().lower() == ZEM_PLATFORM

    @staticmethod
    def get_cloud_iam_public_keys_url() -> str:
        return _environ.get(CLOUD_IAM_PUBLIC_KEYS_URL, "").strip()

    @staticmethod
    def get_zem_iam_public_keys_url() -> str:
        return _environ.get(ZEM_IAM_PUBLIC_KEYS_URL, "").strip()

    @staticmethod
    def get_zem_ca_bundle() -> str | None:
        return _environ.get(ZEM_CA_BUNDLE, "").strip() or None

    @staticmethod
    def get_gateway_url() -> str:
        return _environ.get(GATEWAY_URL, "").strip().rstrip("/")
