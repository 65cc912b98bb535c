#!/usr/bin/env python3
"""Pages per second: the same pages as .asp in VBScript and JScript on dorvak-host, as PHP
on nginx + PHP-FPM and on node (one process, and a cluster across the cores), each server
from its own configuration in a temporary folder, loaded by wrk in interleaved rounds.
Prints requests per second, p50/p99 latency and the cores each server used, with the
ratios against PHP-FPM and their targets (exit 1 when a target is missed; never in a
smoke run)."""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORES = os.cpu_count() or 1
TICK = os.sysconf("SC_CLK_TCK")

# ---- the pages --------------------------------------------------------------------------

ROWS = 20  # the template's table
LOOP = 1000


def template_asp(js):
    """200 lines, 50 code blocks, a loop of 1,000 steps and a table."""
    lines = []
    if js:
        lines.append('<%@ Language="JScript" %>')
    lines += ["<!DOCTYPE html>", "<html><head><title>Template</title></head><body>"]
    if js:
        lines.append("<% var total = 0; for (var i = 1; i <= " + str(LOOP) + "; i++) { total += i % 7; } %>")
    else:
        lines.append("<% total = 0 : For i = 1 To " + str(LOOP) + " : total = total + i Mod 7 : Next %>")
    lines.append("<p>Total: <%= total %></p>")
    lines.append("<table>")
    if js:
        lines.append("<% for (var r = 1; r <= " + str(ROWS) + "; r++) { %>")
        lines.append('<tr><td><%= r %></td><td><%= "row " + r %></td><td><%= r * r %></td></tr>')
        lines.append("<% } %>")
    else:
        lines.append("<% For r = 1 To " + str(ROWS) + " %>")
        lines.append('<tr><td><%= r %></td><td><%= "row " & r %></td><td><%= r * r %></td></tr>')
        lines.append("<% Next %>")
    lines.append("</table>")
    blocks = 5 + 3  # the loop, the total, the table's three blocks and three cells
    n = 0
    while blocks < 50:
        n += 1
        lines.append("<p>Paragraph %d of the page, some text that a real page would carry.</p>" % n)
        lines.append("<div>Item <%= " + str(n) + " %></div>")
        blocks += 1
    while len(lines) < 199:
        lines.append("<p>Plain text line %d of the template, written as it stands.</p>" % len(lines))
    lines.append("</body></html>")
    return "\n".join(lines) + "\n"


def template_php():
    lines = ["<!DOCTYPE html>", "<html><head><title>Template</title></head><body>"]
    lines.append("<?php $total = 0; for ($i = 1; $i <= %d; $i++) { $total += $i %% 7; } ?>" % LOOP)
    lines.append("<p>Total: <?= $total ?></p>")
    lines.append("<table>")
    lines.append("<?php for ($r = 1; $r <= %d; $r++) { ?>" % ROWS)
    lines.append('<tr><td><?= $r ?></td><td><?= "row " . $r ?></td><td><?= $r * $r ?></td></tr>')
    lines.append("<?php } ?>")
    lines.append("</table>")
    blocks, n = 8, 0
    while blocks < 50:
        n += 1
        lines.append("<p>Paragraph %d of the page, some text that a real page would carry.</p>" % n)
        lines.append("<div>Item <?= " + str(n) + " ?></div>")
        blocks += 1
    while len(lines) < 199:
        lines.append("<p>Plain text line %d of the template, written as it stands.</p>" % len(lines))
    lines.append("</body></html>")
    return "\n".join(lines) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def write_sites(tmp):
    for lang, js in (("vb", False), ("js", True)):
        site = os.path.join(tmp, "asp-" + lang)
        head = '<%@ Language="JScript" %>' if js else ""
        write(os.path.join(site, "hello.asp"), head + ('<% Response.Write("Hello, world") %>' if js else
                                                        '<% Response.Write "Hello, world" %>'))
        write(os.path.join(site, "session.asp"), head + ('<% Session("n") = (Session("n") || 0) + 1; %><%= Session("n") %>'
                                                          if js else '<% Session("n") = Session("n") + 1 %><%= Session("n") %>'))
        write(os.path.join(site, "template.asp"), template_asp(js))
        body = head + "<p>Includes</p>\n"
        for i in range(1, 6):
            body += '<!--#include file="inc%d.inc" -->\n' % i
            write(os.path.join(site, "inc%d.inc" % i),
                  "<p>Part " + str(i) + "</p><%= " + ('"part " + ' if js else '"part " & ') + str(i) + " %>\n")
        write(os.path.join(site, "includes.asp"), body)
    php = os.path.join(tmp, "php")
    write(os.path.join(php, "hello.php"), '<?php echo "Hello, world";')
    write(os.path.join(php, "session.php"),
          '<?php session_start(); $_SESSION["n"] = ($_SESSION["n"] ?? 0) + 1; echo $_SESSION["n"];')
    write(os.path.join(php, "template.php"), template_php())
    body = "<p>Includes</p>\n"
    for i in range(1, 6):
        body += '<?php include __DIR__ . "/inc%d.php"; ?>\n' % i
        write(os.path.join(php, "inc%d.php" % i), '<p>Part %d</p><?= "part " . %d ?>\n' % (i, i))
    write(os.path.join(php, "includes.php"), body)


PAGES = [  # name, path stem, whether wrk sends the session's cookie
    ("hello", "hello", False),
    ("session, one cookie", "session", True),
    ("session, new each request", "session", False),
    ("template", "template", False),
    ("five includes", "includes", False),
]

# ---- the servers ------------------------------------------------------------------------


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("the server ended at start")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the server did not listen on %d" % port)


class Server:
    def __init__(self, name, argv, port, suffix, cwd=None, env=None, extra=()):
        self.name, self.port, self.suffix = name, port, suffix
        self.procs = [subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)]
        for more in extra:
            self.procs.append(subprocess.Popen(more, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL, start_new_session=True))
        wait_port(port, self.procs[0])
        self.sessions = {p.pid for p in self.procs}

    def cpu_ticks(self):
        """utime + stime of every process of the server's sessions."""
        total = 0
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[3]) in self.sessions:  # the session id (field 6)
                total += int(fields[11]) + int(fields[12])
        return total

    def stop(self):
        for p in self.procs:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)


def start_host(tmp, build, lang, one_core=False, label=""):
    port = free_port()
    state = os.path.join(tmp, "state-" + lang)
    os.makedirs(state, exist_ok=True)
    argv = [os.path.join(build, "host", "dorvak-host"), "--root", os.path.join(tmp, "asp-" + lang), "--port",
            str(port), "--state-dir", state, "--log", "/dev/null"]
    name = "JScript" if lang == "js" else "VBScript"
    if one_core:
        argv = ["taskset", "-c", "0"] + argv
        name += " on one core"
    return Server(name + label, argv, port, ".asp")


def start_php(tmp):
    port = free_port()
    conf = os.path.join(tmp, "php-conf")
    os.makedirs(os.path.join(conf, "sessions"), exist_ok=True)
    sock = os.path.join(conf, "fpm.sock")
    # As root (in a container), both run as root, which they refuse unless told.
    as_root = os.geteuid() == 0
    write(os.path.join(conf, "php-fpm.conf"), f"""[global]
pid = {conf}/fpm.pid
error_log = {conf}/fpm.log
daemonize = no
[www]
listen = {sock}
listen.mode = 0666
{"user = root" if as_root else ""}
pm = static
pm.max_children = {2 * CORES}
php_admin_value[opcache.enable] = 1
php_admin_value[opcache.validate_timestamps] = 1
php_admin_value[session.save_path] = {conf}/sessions
php_admin_value[session.gc_probability] = 0
""")
    write(os.path.join(conf, "nginx.conf"), f"""daemon off;
{"user root;" if as_root else ""}
worker_processes auto;
pid {conf}/nginx.pid;
error_log {conf}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {conf}/body;
  fastcgi_temp_path {conf}/fastcgi;
  proxy_temp_path {conf}/proxy;
  uwsgi_temp_path {conf}/uwsgi;
  scgi_temp_path {conf}/scgi;
  # No kept-alive connections to PHP-FPM: each would hold one of its workers while idle.
  upstream fpm {{ server unix:{sock}; }}
  server {{
    listen 127.0.0.1:{port};
    root {tmp}/php;
    location ~ \\.php$ {{
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
      fastcgi_pass fpm;
    }}
  }}
}}
""")
    fpm = subprocess.Popen([shutil.which("php-fpm8.2") or "/usr/sbin/php-fpm8.2", "-F", "-y",
                            os.path.join(conf, "php-fpm.conf")] + (["-R"] if as_root else []),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    for _ in range(200):
        if os.path.exists(sock):
            break
        time.sleep(0.05)
    server = Server("PHP-FPM", [shutil.which("nginx") or "/usr/sbin/nginx", "-c", os.path.join(conf, "nginx.conf"),
                                "-p", conf], port, ".php")
    server.procs.append(fpm)
    server.sessions.add(fpm.pid)
    return server


def start_node(tmp, workers):
    port = free_port()
    argv = ["node", os.path.join(HERE, "server.mjs"), str(port), str(workers)]
    return Server("node cluster" if workers > 1 else "node", argv, port, "")


# ---- the load ---------------------------------------------------------------------------


def first_cookie(server, stem):
    import http.client
    c = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    c.request("GET", "/" + stem + server.suffix)
    r = c.getresponse()
    r.read()
    cookies = [v.split(";", 1)[0] for k, v in r.getheaders() if k.lower() == "set-cookie"]
    return "; ".join(cookies)


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s|m)", text)
    if not m:
        return float("nan")
    value, unit = float(m.group(1)), m.group(2)
    return {"us": value / 1000, "ms": value, "s": value * 1000, "m": value * 60000}[unit]


def load(server, page, args):
    name, stem, cookie = page
    url = "http://127.0.0.1:%d/%s%s" % (server.port, stem, server.suffix)
    argv = ["wrk", "-t%d" % args.threads, "-c%d" % args.connections, "-d%ds" % args.seconds, "--latency"]
    if cookie:
        try:
            argv += ["-H", "Cookie: " + first_cookie(server, stem)]
        except OSError as e:
            raise RuntimeError("%s gave no first answer on %s: %s" % (server.name, name, e))
    argv.append(url)
    before, t0 = server.cpu_ticks(), time.time()
    out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
    cores = (server.cpu_ticks() - before) / TICK / (time.time() - t0)
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    # The latency distribution's lines ("    50%    1.23ms"), not the percentages of the
    # thread statistics above them.
    p50 = re.search(r"^\s+50%\s+(\S+)\s*$", out, re.M)
    p99 = re.search(r"^\s+99%\s+(\S+)\s*$", out, re.M)
    if not p50 or not p99:
        raise RuntimeError("wrk gave no latency distribution for %s on %s:\n%s" % (server.name, name, out))
    p50, p99 = to_ms(p50.group(1)), to_ms(p99.group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        raise RuntimeError("%s answered %s requests of %s with an error status" % (server.name, errors.group(1), name))
    return rps, p50, p99, cores


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--smoke", action="store_true", help="one short round; targets are printed, not enforced")
    ap.add_argument("--only", default="", help="servers to run, comma-separated: vb,js,php,node,cluster")
    ap.add_argument("--before", default="", metavar="BUILD",
                    help="also serve the .asp pages from this other build, side by side (its dorvak-host)")
    args = ap.parse_args()
    if args.smoke:
        args.rounds, args.seconds, args.connections, args.threads = 1, 1, 8, 2
    have_php = shutil.which("nginx") and (shutil.which("php-fpm8.2") or os.path.exists("/usr/sbin/php-fpm8.2"))
    wanted = set(args.only.split(",")) if args.only else {"vb", "js", "php", "node", "cluster"}
    if not have_php and "php" in wanted:
        print("nginx or php-fpm8.2 is not installed: PHP-FPM is left out (ratios need it)")
        wanted.discard("php")
    if not shutil.which("node"):
        wanted -= {"node", "cluster"}
    tmp = tempfile.mkdtemp(prefix="dorvak-pages-")
    servers, single = [], None
    try:
        write_sites(tmp)
        if "vb" in wanted:
            servers.append(start_host(tmp, args.build, "vb"))
        if "js" in wanted:
            servers.append(start_host(tmp, args.build, "js"))
        for lang in ("vb", "js"):
            if args.before and lang in wanted:
                servers.append(start_host(tmp, args.before, lang, label=" (before)"))
        if "php" in wanted:
            servers.append(start_php(tmp))
        if "node" in wanted:
            servers.append(start_node(tmp, 1))
        if "cluster" in wanted:
            servers.append(start_node(tmp, CORES))
        # How the host scales: the same build held to one core, for the hello page.
        single = start_host(tmp, args.build, "vb", one_core=True) if "vb" in wanted and shutil.which("taskset") else None
        results = {}  # (server, page) -> list of (rps, p50, p99, cores)
        for rnd in range(args.rounds):
            for page in PAGES:
                # Each round starts with a different server, so that none always goes first.
                order = servers[rnd % len(servers):] + servers[:rnd % len(servers)]
                for server in order:
                    results.setdefault((server.name, page[0]), []).append(load(server, page, args))
                if single is not None and page[0] == "hello":
                    results.setdefault((single.name, page[0]), []).append(load(single, page, args))
        report(results, servers, args)
        scales = True
        if single is not None:
            one, every = median(results, single.name, "hello", 0), median(results, "VBScript", "hello", 0)
            print("VBScript hello on every core %.0f/s, on one core %.0f/s: %.1fx (target 12x of this machine's %d) %s"
                  % (every, one, every / one, CORES, "met" if every / one >= 12 else "NOT MET"))
            scales = every / one >= 12
        return 0 if args.smoke or (targets_met(results, servers) and scales) else 1
    finally:
        for s in servers + ([single] if single is not None else []):
            s.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def median(results, server, page, i):
    return statistics.median(r[i] for r in results[(server, page)])


TARGETS = {"hello": 1.5, "five includes": 1.5, "template": 1.0, "session, one cookie": 3.0,
           "session, new each request": 3.0}


def report(results, servers, args):
    names = [s.name for s in servers]
    print("pages per second on %d cores: wrk -t%d -c%d -d%ds, %d interleaved round(s), medians"
          % (CORES, args.threads, args.connections, args.seconds, args.rounds))
    print("%-27s" % "page" + "".join("%-30s" % n for n in names))
    for page in PAGES:
        cells = []
        for n in names:
            cells.append("%8.0f/s %5.2f/%6.2fms %4.1fc" % (median(results, n, page[0], 0), median(results, n, page[0], 1),
                                                         median(results, n, page[0], 2), median(results, n, page[0], 3)))
        print("%-27s" % page[0] + "".join("%-30s" % c for c in cells))
    print("(requests/s, p50/p99 latency, cores used)")
    print()
    for line in target_lines(results, names):
        print(line)


def target_lines(results, names):
    lines = []
    for page in PAGES:
        p = page[0]
        for lang in ("VBScript", "JScript"):
            if lang not in names:
                continue
            rps = median(results, lang, p, 0)
            if "PHP-FPM" in names:
                ratio = rps / median(results, "PHP-FPM", p, 0)
                lines.append("%-27s %-9s %5.2fx PHP-FPM  (target %.1fx) %s"
                             % (p, lang, ratio, TARGETS[p], "met" if ratio >= TARGETS[p] else "NOT MET"))
                mine, theirs = median(results, lang, p, 2), median(results, "PHP-FPM", p, 2)
                lines.append("%-27s %-9s p99 %.2f ms vs PHP-FPM %.2f ms (target: no worse) %s"
                             % (p, lang, mine, theirs, "met" if mine <= theirs else "NOT MET"))
        for lang in ("VBScript", "JScript"):
            if lang in names and lang + " (before)" in names:
                lines.append("%-27s %-9s %5.2fx the build before" % (p, lang, median(results, lang, p, 0) /
                                                                   median(results, lang + " (before)", p, 0)))
        if "VBScript" in names and "JScript" in names:
            ratio = median(results, "VBScript", p, 0) / median(results, "JScript", p, 0)
            lines.append("%-27s JScript costs %.2fx VBScript (target at most 1.5x) %s"
                         % (p, ratio, "met" if ratio <= 1.5 else "NOT MET"))
    return lines


def targets_met(results, servers):
    return not any("NOT MET" in l for l in target_lines(results, [s.name for s in servers]))


if __name__ == "__main__":
    sys.exit(main())
