#!/usr/bin/python3
"""A bounded load run of `lumiotoken serve` on loopback: tokens verified per
second by one instance and by N instances sharing one Redis, and the
latency percentiles of each run.

Every token is real and used once: a challenge from the service, a token
issued with its nonce by the lumiotoken command on emulated devices (before
the clock starts), then POST /verify from client processes, one kept
connection per instance thread. Each instance runs with the same number of
threads, so N instances have N times the workers of one: the scaling ratio
says what sharing the nonce store costs, as long as the machine has the
cores to spare. Rounds of a 1-instance and an N-instance run alternate, and
the ratio is the median of the rounds' ratios, so that a load that comes
and goes moves both sides of a round alike.

  bench/service_load.py [--build DIR] [--instances N] [--threads T] [--tokens K] [--rounds R] [--json]
  ... | bench/service_load.py --merge     (adds its keys to a JSON object on stdin: bench/run --json)
"""
import argparse
import base64
import concurrent.futures
import http.client
import json
import multiprocessing
import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from service_run import Instance, Redis  # noqa: E402

DEMO = os.path.join(ROOT, "data", "demo")
DEVICES = 8  # issue in parallel, one process per device at a time


def tool(build, *args, env):
    import subprocess
    p = subprocess.run([os.path.join(build, "tools", "lumiotoken"), *args], capture_output=True, env=env, timeout=120)
    if p.returncode != 0:
        raise RuntimeError(f"lumiotoken {' '.join(args)}: {p.stderr.decode()}")
    return p.stdout


def prepare(build, work, env):
    """The devices and the service's keys: (instance arguments, device dirs)."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    args, devices = [], []
    for i in range(DEVICES):
        d = os.path.join(work, f"dev{i}")
        tool(build, "device", "init", d, env=env)
        pem = os.path.join(work, f"dev{i}.pem")
        with open(pem, "wb") as f:
            f.write(tool(build, "device", "pubkey", "--key-id", "9", "--device", d, env=env))
        kid = [k["kid"] for k in json.loads(tool(build, "device", "show", "--device", d, "--json", env=env))
               ["signing_keys"] if k["key_id"] == 9][0]
        args += ["--trust-kid", f"{kid}={pem}"]
        devices.append(d)
    ear = os.path.join(work, "ear.pem")
    with open(ear, "wb") as f:
        f.write(ec.generate_private_key(ec.SECP256R1()).private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    args += ["--key", os.path.join(DEMO, "recipient.key"), "--cert", os.path.join(DEMO, "recipient.crt"),
             "--ear-key", ear]
    return args, devices


def issue_tokens(build, work, env, devices, nonces):
    """One request body per nonce, each a token issued with it."""
    def one(job):
        i, nonce = job
        out = os.path.join(work, f"t{i}.token")
        tool(build, "issue", "--device", devices[i % len(devices)], "--recipient", os.path.join(DEMO, "recipient.crt"),
             "--path", "cose", "--nonce", nonce, "-o", out, env=env)
        with open(out, "rb") as f:
            token = f.read()
        os.remove(out)
        return json.dumps({"token": base64.b64encode(token).decode()}).encode()

    # Each device takes one token at a time (its lock): jobs grouped by device.
    by_device = [[(i, n) for i, n in enumerate(nonces) if i % len(devices) == d] for d in range(len(devices))]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(devices)) as pool:
        lists = list(pool.map(lambda jobs: [one(j) for j in jobs], by_device))
    bodies = [None] * len(nonces)
    for d, jobs in enumerate(by_device):
        for (i, _), b in zip(jobs, lists[d]):
            bodies[i] = b
    return bodies


def client(port, bodies, start, results):
    """POSTs every body over one kept connection once start is set: the latencies (s) and the failures."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.connect()
    headers = {"Content-Type": "application/json"}
    start.wait()
    lat, bad, t0 = [], 0, time.perf_counter()
    for b in bodies:
        t = time.perf_counter()
        conn.request("POST", "/verify", body=b, headers=headers)
        r = conn.getresponse()
        data = r.read()
        lat.append(time.perf_counter() - t)
        if r.status != 200 or b'"status":"affirming"' not in data[:40]:
            bad += 1
    results.put((t0, time.perf_counter(), lat, bad))
    conn.close()


def run(instances, threads, bodies):
    """Verifies bodies spread over the instances' threads: (tokens/s, latencies, failures)."""
    slots = [inst.port for inst in instances for _ in range(threads)]
    share = [bodies[i::len(slots)] for i in range(len(slots))]
    ctx = multiprocessing.get_context("fork")
    start, results = ctx.Event(), ctx.Queue()
    procs = [ctx.Process(target=client, args=(port, part, start, results)) for port, part in zip(slots, share)]
    for p in procs:
        p.start()
    time.sleep(0.5)  # every client connected
    start.set()
    got = [results.get(timeout=600) for _ in procs]
    for p in procs:
        p.join()
    t0, t1 = min(g[0] for g in got), max(g[1] for g in got)
    lat = sorted(x for g in got for x in g[2])
    return len(lat) / (t1 - t0), lat, sum(g[3] for g in got)


def percentiles(lat):
    q = statistics.quantiles(lat, n=100, method="inclusive")
    return {"p50": round(q[49] * 1000, 3), "p90": round(q[89] * 1000, 3), "p99": round(q[98] * 1000, 3)}


def measure(build, n, threads, per_instance, rounds):
    work = tempfile.mkdtemp(prefix="lt-service-load-")
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"), HOME=os.path.join(work, "home"))
    redis = None
    insts = []
    try:
        args, devices = prepare(build, work, env)
        redis = Redis(os.path.join(work, "redis")).start()
        serve = os.path.join(build, "tools", "lumiotoken")
        insts = [Instance(serve, [*args, "--redis", redis.url, "--threads", str(threads)], env=env) for _ in range(n)]
        # Rounds of one run with 1 instance and one with n, in alternating order: each
        # round's ratio compares two runs a few seconds apart, under the same load.
        rates, lats, ratios = {1: [], n: []}, {1: [], n: []}, []
        for r in range(rounds):
            got = {}
            for count in ((1, n) if r % 2 == 0 else (n, 1)):
                total, warm = count * per_instance, count * threads * 4
                nonces = [insts[i % count].challenge()[1]["nonce"] for i in range(total + warm)]
                bodies = issue_tokens(build, work, env, devices, nonces)
                run(insts[:count], threads, bodies[:warm])  # connections, caches, the allocator
                rate, lat, bad = run(insts[:count], threads, bodies[warm:])
                if bad:
                    raise RuntimeError(f"{bad} of {total} tokens not verified affirming with {count} instance(s)")
                got[count] = rate
                rates[count].append(rate)
                lats[count] += lat
            ratios.append(got[n] / (n * got[1]))
        figures = {k: (statistics.median(rates[k]), percentiles(sorted(lats[k]))) for k in (1, n)}
        figures["scaling"] = statistics.median(ratios)
        return figures
    finally:
        for inst in insts:
            inst.stop()
        if redis is not None:
            redis.stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.environ.get("BUILD_DIR", os.path.join(ROOT, "build", "bench")))
    ap.add_argument("--instances", type=int, default=3)
    ap.add_argument("--threads", type=int, default=2, help="threads of each instance")
    ap.add_argument("--tokens", type=int, default=400, help="tokens verified per instance and round")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--json", action="store_true")
    ap.add_argument("--merge", action="store_true", help="add the keys to the JSON object on stdin")
    a = ap.parse_args()
    base = json.load(sys.stdin) if a.merge else {}
    load_before = os.getloadavg()[0]
    figures = measure(a.build, a.instances, a.threads, a.tokens, a.rounds)
    scaling = figures.pop("scaling")
    keys = {
        "service_tokens_per_s": {str(k): round(v[0], 1) for k, v in figures.items()},
        "service_scaling": round(scaling, 3),
        "service_latency_ms": {str(k): v[1] for k, v in figures.items()},
        "service_setup": {"instances": a.instances, "threads_per_instance": a.threads,
                          "tokens_per_instance_and_round": a.tokens, "rounds": a.rounds,
                          "cpus": os.cpu_count(), "load_average": round(load_before, 1)},
    }
    if a.json or a.merge:
        base.update(keys)
        print(json.dumps(base, indent=2))
        return
    for k, (rate, p) in figures.items():
        print(f"{k} instance(s) x {a.threads} threads: {rate:8.1f} tokens/s  latency p50 {p['p50']} ms  "
              f"p90 {p['p90']} ms  p99 {p['p99']} ms")
    print(f"scaling: {a.instances} instances = {scaling:.3f} x {a.instances} x one (median of {a.rounds} rounds; "
          f"{os.cpu_count()} CPUs, load average {load_before:.1f} before)")


if __name__ == "__main__":
    main()
