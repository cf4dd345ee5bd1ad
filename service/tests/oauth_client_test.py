#!/usr/bin/python3
"""A stock OAuth 2.0 client library signs a user in with the service:
authorization code with PKCE, the token answer, and the userinfo route."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from urllib.parse import parse_qs, urlsplit

import requests
from oauthlib.oauth2 import InvalidGrantError
from requests_oauthlib import OAuth2Session

PROGRAM = sys.argv.pop(1)
REDIRECT = "http://127.0.0.1:8790/callback"
# The service runs on loopback without TLS; the library insists otherwise.
os.environ["OAUTHLIB_INSECURE_TRANSPORT"] = "1"


class OAuthClientTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        db = os.path.join(self.dir.name, "t.db")
        added = subprocess.run(
            [PROGRAM, "app", "add", "--name", "第三方", "--redirect-uri", REDIRECT,
             "--database", db], check=True, capture_output=True, text=True)
        self.client_id = re.search(r"Client id: (\S+)", added.stdout).group(1)
        self.service = subprocess.Popen(
            [PROGRAM, "serve", "--listen", "127.0.0.1:0", "--database", db, "--fast-hash"],
            stdout=subprocess.PIPE, text=True)
        line = self.service.stdout.readline()
        self.base = re.search(r"(http://127\.0\.0\.1:\d+)", line).group(1)

    def tearDown(self):
        self.service.terminate()
        self.service.wait(10)
        self.service.stdout.close()
        self.dir.cleanup()

    def sign_in(self):
        r = requests.post(self.base + "/api/v1/auth/register",
                          json={"email": "ann@example.org", "password": "password-1"})
        self.assertEqual(r.status_code, 201, r.text)
        return r.json()["data"]

    def consent(self, user_token, authorization_url):
        # What the desktop client does with the link once the user agrees.
        query = {k: v[0] for k, v in parse_qs(urlsplit(authorization_url).query).items()}
        self.assertEqual(query["response_type"], "code")
        r = requests.post(
            self.base + "/api/v1/oauth/authorize",
            headers={"Authorization": "Bearer " + user_token},
            json={k: query[k] for k in ("client_id", "redirect_uri", "state",
                                        "code_challenge", "code_challenge_method")})
        self.assertEqual(r.status_code, 200, r.text)
        return r.json()["data"]["redirect_to"]

    def test_pkce_sign_in_reads_the_account(self):
        user = self.sign_in()
        oauth = OAuth2Session(self.client_id, redirect_uri=REDIRECT)
        self.addCleanup(oauth.close)
        verifier = oauth._client.create_code_verifier(64)
        challenge = oauth._client.create_code_challenge(verifier, "S256")
        url, _state = oauth.authorization_url(
            "tesmo://authorize", code_challenge=challenge, code_challenge_method="S256")
        returned = self.consent(user["access_token"], url)

        token = oauth.fetch_token(self.base + "/oauth/v1/token",
                                  authorization_response=returned,
                                  include_client_id=True, code_verifier=verifier)
        self.assertEqual(token["token_type"], "Bearer")
        self.assertGreater(token["expires_in"], 0)
        self.assertEqual(token["account"], user["account"])

        info = oauth.get(self.base + "/oauth/v1/userinfo")
        self.assertEqual(info.status_code, 200)
        self.assertEqual(info.json(), {"account": user["account"]})

        # The code is spent; presenting it again fails and withdraws the token.
        again = OAuth2Session(self.client_id, redirect_uri=REDIRECT, state=_state)
        self.addCleanup(again.close)
        with self.assertRaises(InvalidGrantError):
            again.fetch_token(self.base + "/oauth/v1/token", authorization_response=returned,
                              include_client_id=True, code_verifier=verifier)
        self.assertEqual(oauth.get(self.base + "/oauth/v1/userinfo").status_code, 401)

    def test_wrong_verifier_is_refused(self):
        user = self.sign_in()
        oauth = OAuth2Session(self.client_id, redirect_uri=REDIRECT)
        self.addCleanup(oauth.close)
        verifier = oauth._client.create_code_verifier(64)
        url, _ = oauth.authorization_url(
            "tesmo://authorize",
            code_challenge=oauth._client.create_code_challenge(verifier, "S256"),
            code_challenge_method="S256")
        returned = self.consent(user["access_token"], url)
        with self.assertRaises(InvalidGrantError):
            oauth.fetch_token(self.base + "/oauth/v1/token", authorization_response=returned,
                              include_client_id=True,
                              code_verifier=oauth._client.create_code_verifier(64))


if __name__ == "__main__":
    unittest.main()
