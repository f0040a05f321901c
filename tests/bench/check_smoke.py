"""One iteration of every headline figure of lt_bench (--smoke): the run
succeeds and prints one JSON object with exactly the documented keys, each
figure a positive number. Nothing is judged on speed."""
import json
import subprocess
import sys

KEYED = {
    "token_floor_ratio": {"cose/1", "cose/9", "cose/11", "cms/9"},
    "token_floor_ratio_all_levels": {"cose/1", "cose/9", "cose/11", "cms/9"},
    "cms_vs_openssl": {"1KiB", "16KiB", "64KiB"},
    "largest_item": {"cose", "cms"},
    "peak_heap_ratio": {"cose", "cms"},
    "verify_floor_ratio": {"cose", "cms"},
}
PLAIN = {"cbor_encode_vs_libcbor", "cbor_decode_vs_libcbor", "x509_vs_openssl", "x509_vs_mbedtls"}


def main():
    out = subprocess.run([sys.argv[1], "--smoke"], capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        sys.exit(f"lt_bench --smoke failed ({out.returncode}): {out.stderr}")
    figures = json.loads(out.stdout)
    problems = []
    if set(figures) != set(KEYED) | PLAIN:
        problems.append(f"keys {sorted(figures)}")
    for key, inner in KEYED.items():
        value = figures.get(key, {})
        if not isinstance(value, dict) or set(value) != inner:
            problems.append(f"{key}: {value}")
            continue
        problems += [f"{key}.{k}: {v}" for k, v in value.items() if not v > 0]
    problems += [f"{k}: {figures.get(k)}" for k in PLAIN
                 if not isinstance(figures.get(k), (int, float)) or not figures[k] > 0]
    if problems:
        sys.exit("lt_bench --smoke: " + "; ".join(problems))
    print("1 passed, 0 failed")


main()
