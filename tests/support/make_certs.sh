#!/bin/sh
# make_certs.sh DIR: test certificates, made fresh with openssl in DIR:
#   ca.pem ca.key                 a certificate authority
#   server.pem server.key         server certificate from ca for 127.0.0.1 and localhost
#   server2.pem server2.key       a second one from ca (to rotate to)
#   client.pem client.key         client certificate from ca
#   stranger.pem stranger.key     client certificate from another authority
#   other.key                     a key that belongs to no certificate here
set -eu
D="$1"
mkdir -p "$D"
cd "$D"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
# sign NAME CA_NAME SUBJECT EXTENSIONS
sign() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "$3" -out "$1.csr" 2>/dev/null
  printf '%s\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
# With a key usage, which strict verifiers (Python 3.13's default context) want of a CA.
authority() {
  key "$1.key"
  openssl req -new -x509 -key "$1.key" -subj "$2" -days 2 \
    -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$1.pem" 2>/dev/null
}
authority ca "/CN=Test CA"
authority stranger-ca "/CN=Stranger CA"
SERVER_EXT="subjectAltName=IP:127.0.0.1,DNS:localhost
extendedKeyUsage=serverAuth"
CLIENT_EXT="extendedKeyUsage=clientAuth"
sign server ca "/CN=server" "$SERVER_EXT"
sign server2 ca "/CN=server2" "$SERVER_EXT"
sign client ca "/CN=client" "$CLIENT_EXT"
sign stranger stranger-ca "/CN=stranger" "$CLIENT_EXT"
key other.key
