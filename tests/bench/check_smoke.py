"""One iteration of every headline figure of lt_bench (--smoke): the run
succeeds and prints one JSON object holding every documented row, each
figure a positive number. Rows beyond these are allowed (their figures
must be positive numbers too). Nothing is judged on speed."""
import json
import subprocess
import sys

SIZES = ("0KiB", "1KiB", "16KiB", "64KiB")
FLOOR_ROWS = {"cose/1", "cose/9", "cose/11", "cms/9", "cose/9/fresh_derivation"}
FLOOR_ROWS |= {f"{path}/{size}" for path in ("cose/9", "cms/9") for size in SIZES}
FLOOR_ROWS |= {f"{path}/fresh_recipient" for path in ("cose/9", "cms/9")}
KEYED = {
    "token_floor_ratio": FLOOR_ROWS,
    "token_floor_ratio_all_levels": {"cose/1", "cose/9", "cose/11", "cms/9"},
    "token_us": FLOOR_ROWS,
    "cms_vs_openssl": {"1KiB", "16KiB", "64KiB"},
    "largest_item": {"cose", "cms"},
    "peak_heap_ratio": {"cose", "cms"},
    "verify_floor_ratio": {"cose", "cms"},
}
PLAIN = {"cbor_encode_vs_libcbor", "cbor_decode_vs_libcbor", "x509_vs_openssl",
         "x509_vs_openssl_without_key", "x509_vs_mbedtls"}


def positive(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and value > 0


def figure_problems(key, value):
    """A figure is a positive number or an object of them."""
    if isinstance(value, dict):
        return [f"{key}.{k}: {v}" for k, v in value.items() if not positive(v)] or \
            ([] if value else [f"{key}: empty"])
    return [] if positive(value) else [f"{key}: {value}"]


def main():
    out = subprocess.run([sys.argv[1], "--smoke"], capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        sys.exit(f"lt_bench --smoke failed ({out.returncode}): {out.stderr}")
    figures = json.loads(out.stdout)
    problems = []
    missing = (set(KEYED) | PLAIN) - set(figures)
    if missing:
        problems.append(f"missing rows {sorted(missing)}")
    for key, inner in KEYED.items():
        value = figures.get(key, {})
        if not isinstance(value, dict) or not inner <= set(value):
            problems.append(f"{key}: missing {sorted(inner - set(value or {}))}")
    for key, value in figures.items():
        problems += figure_problems(key, value)
    if problems:
        sys.exit("lt_bench --smoke: " + "; ".join(problems))
    print("1 passed, 0 failed")


main()
