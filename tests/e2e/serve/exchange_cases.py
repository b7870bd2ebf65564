"""The exchange table: what each command of a receipt came to when the
simulated printer misbehaves, written once and run natively and, with
kelvora-serve.exe, under Wine. "printed" must mean the printer accepted
every command."""

from simulator import Simulator, reply_frame

from journal_cases import tea

# tea()'s commands by SEQ: the opening 45, the item 46, the payment 36, the
# closing 37.
ITEM, PAYMENT, CLOSING = 46, 36, 37


def frame_hex(frame):
    return frame.hex()


def wrong_check(frame):
    """`frame` with its last check character changed."""
    return frame[:-2] + bytes([frame[-2] ^ 0x01]) + frame[-1:]


# name, simulator faults, the state, and each command's (result, reason) in
# the order sent: None for an accepted one.
EXCHANGE_CASES = [
    ("every reply right", [], "printed", {}),
    ("a reply later than the time-out", ["delay=800;seq=%d" % ITEM], "incomplete", {ITEM: "no reply"}),
    ("a reply with another SEQ", ["raw=%s;seq=%d" % (frame_hex(reply_frame(ITEM + 1, ord("1"))), ITEM)],
     "incomplete", {ITEM: "a reply for another command"}),
    ("a reply with another command code", ["raw=%s;seq=%d" % (frame_hex(reply_frame(ITEM, ord("2"))), ITEM)],
     "incomplete", {ITEM: "a reply for another command"}),
    ("wrong check characters", ["raw=%s;seq=%d" % (frame_hex(wrong_check(reply_frame(ITEM, ord("1")))), ITEM)],
     "incomplete", {ITEM: "an invalid frame"}),
    ("noise without frames", ["raw=0241424304"], "incomplete",
     {45: "an invalid frame", ITEM: "an invalid frame", PAYMENT: "an invalid frame", CLOSING: "an invalid frame"}),
    ("NAK", ["nak;seq=%d" % PAYMENT], "incomplete", {PAYMENT: "NAK"}),
    ("busy past the limit", ["syn=25;silent;seq=%d" % CLOSING], "incomplete", {CLOSING: "busy past the limit"}),
]


def run_exchange_cases(test, start_service, new_simulator=None):
    """Each case on a simulator of its own; `start_service(device)` gives a
    Service printing on it."""
    for name, faults, state, reasons in EXCHANGE_CASES:
        with test.subTest(name):
            args = [a for fault in faults for a in ("--fault", fault)]
            sim = new_simulator(*args) if new_simulator else Simulator(*args)
            with sim, start_service(sim) as service:
                status, _, answer = service.post(tea("case"))
                test.assertEqual((status, answer["state"]), (200, state), answer)
                got = {c["SequenceNumber"]: c["reason"] for c in answer["commands"] if c["reason"] is not None}
                test.assertEqual(got, reasons, answer)
                test.assertEqual([c["SequenceNumber"] for c in answer["commands"]], [45, ITEM, PAYMENT, CLOSING])
                test.assertTrue(all(c["written"] for c in answer["commands"]), answer)
                test.assertEqual(answer["not_accepted"], [s for s in (45, ITEM, PAYMENT, CLOSING) if s in reasons])
                test.assertEqual(answer["not_written"], [])
                for command in answer["commands"]:
                    test.assertEqual(command["result"], -1 if command["SequenceNumber"] in reasons else 0)


def a_late_reply_is_never_the_next_commands(test, start_service, new_simulator=None):
    """Every closing answered late, the second receipt's with a NAK: the
    first closing's late reply is dropped, not taken for the second
    receipt's answers, and the second is not "printed"."""
    args = ["--fault", "delay=700;seq=%d" % CLOSING, "--fault", "nak;every=8"]
    sim = new_simulator(*args) if new_simulator else Simulator(*args)
    with sim, start_service(sim) as service:
        status, _, first = service.post(tea("st1"))
        test.assertEqual((status, first["state"], first["not_accepted"]), (200, "incomplete", [CLOSING]), first)
        status, _, second = service.post(tea("st2"))
        test.assertEqual((status, second["state"], second["not_accepted"]), (200, "incomplete", [CLOSING]), second)
        by_seq = {c["SequenceNumber"]: c for c in second["commands"]}
        test.assertEqual((by_seq[CLOSING]["result"], by_seq[CLOSING]["status"]), (-1, None))
        test.assertIn(by_seq[CLOSING]["reason"], ("NAK", "no reply"))
        # The item line's own reply carries no data; the opening's receipt
        # number is the opening's alone.
        test.assertEqual(by_seq[ITEM]["data"], "")
        test.assertEqual((first["commands"][0]["data"], by_seq[45]["data"]), ("30303031", "30303032"))


def a_port_that_vanishes_cuts_the_receipt_short(test, start_service, new_simulator=None):
    import threading

    """The printer's line goes away while the item line waits for its
    reply: the commands after it never went out, and the answer says so."""
    args = ["--fault", "delay=2000;seq=%d" % ITEM]
    sim = new_simulator(*args) if new_simulator else Simulator(*args)
    with sim, start_service(sim) as service:
        answers = []
        client = threading.Thread(target=lambda: answers.append(service.post(tea("cut"))))
        client.start()
        sim.wait_for_frames(2, timeout=120)
        sim.stop()
        client.join(120)
        status, _, answer = answers[0]
        test.assertEqual((status, answer["state"]), (200, "incomplete"), answer)
        test.assertEqual(answer["not_written"], [PAYMENT, CLOSING], answer)
        test.assertIn("cut short", answer["message"])
        by_seq = {c["SequenceNumber"]: c for c in answer["commands"]}
        test.assertEqual((by_seq[45]["written"], by_seq[45]["reason"]), (True, None))
        test.assertEqual((by_seq[ITEM]["written"], by_seq[ITEM]["reason"]), (True, "no reply"))
        for seq in (PAYMENT, CLOSING):
            test.assertEqual((by_seq[seq]["written"], by_seq[seq]["reason"]), (False, "not written"))
