"""An Alertmanager webhook receiver: listens on 127.0.0.1:PORT and prints each alert of
each notification it is sent as one JSON line on standard output, with the time it came
(`received`, seconds since the epoch). Runs until it is terminated."""

import http.server
import json
import sys
import time


class Receiver(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        received = time.time()
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        for alert in json.loads(body).get("alerts", []):
            print(json.dumps({"received": received, "status": alert.get("status"),
                              "labels": alert.get("labels", {})}), flush=True)
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Receiver).serve_forever()
