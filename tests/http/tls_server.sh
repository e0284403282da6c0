#!/usr/bin/env bash
# The TLS server of the Windows build's HTTPS table, run by CTest beside Wine (a fixture): a
# test CA and a certificate it signed for 127.0.0.1 alone (as TestCa makes them), and
# openssl s_server on 127.0.0.1 and a free port serving the folder's files. DIR receives
# ca.pem, port and pid; stop ends the server by its process id.
# Usage: tls_server.sh start DIR | tls_server.sh stop DIR
set -euo pipefail
what=${1:?usage: tls_server.sh start|stop DIR}
dir=${2:?usage: tls_server.sh start|stop DIR}
if [ "$what" = stop ]; then
  if [ -f "$dir/pid" ]; then
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -f "$dir/pid"
  fi
  exit 0
fi
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' >server.ext
openssl req -x509 "${key[@]}" -keyout ca.key -out ca.pem -days 2 -subj '/CN=Updater Test CA' \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  >/dev/null 2>&1
openssl req "${key[@]}" -keyout server.key -out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
  -days 2 -extfile server.ext >/dev/null 2>&1
printf tls >secret
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
setsid openssl s_server -accept "127.0.0.1:$port" -cert server.pem -key server.key -WWW -quiet \
  </dev/null >server.log 2>&1 &
echo $! >pid
for _ in $(seq 100); do
  if python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.1)" 2>/dev/null; then
    echo "$port" >port
    exit 0
  fi
  sleep 0.05
done
echo "tls_server.sh: s_server did not listen on $port" >&2
exit 1
