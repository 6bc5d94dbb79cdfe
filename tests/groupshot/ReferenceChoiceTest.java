import java.io.ByteArrayOutputStream;
import java.io.PrintStream;

/**
 * groupshot's choice of reference frame as a table of cases: the most faces,
 * then the most faces with open eyes, then the highest score, then the input
 * order; --reference over all of them. Each later criterion is asked for only
 * when the earlier ones tie, and a failed one is passed over. Prints "done: N
 * failed".
 */
public final class ReferenceChoiceTest {
  static int failed = 0;

  /** A source of per-frame numbers that counts how often it is asked. */
  static final class Numbers implements Groupshot.FrameNumbers {
    final int[] values;
    int asked = 0;

    Numbers(int... values) {
      this.values = values;
    }

    @Override
    public int[] get() {
      asked++;
      return values;
    }
  }

  static void check(String name, boolean ok, String detail) {
    if (!ok) {
      failed++;
      System.out.println("FAIL " + name + ": " + detail);
    } else {
      System.out.println("ok   " + name);
    }
  }

  static void choose(String name, int[] faces, Numbers open, Numbers scores, int given, int want, int openAsked,
      int scoresAsked, String why) {
    choose(name, faces.length, faces, open, scores, given, want, openAsked, scoresAsked, why);
  }

  static void choose(String name, int frames, int[] faces, Numbers open, Numbers scores, int given, int want,
      int openAsked, int scoresAsked, String why) {
    String[] paths = new String[frames];
    for (int i = 0; i < paths.length; i++) {
      paths[i] = "f" + i + ".jpg";
    }
    PrintStream old = System.out;
    ByteArrayOutputStream said = new ByteArrayOutputStream();
    System.setOut(new PrintStream(said, true));
    int got;
    try {
      got = Groupshot.chooseReference(paths, faces, open, scores, given);
    } finally {
      System.setOut(old);
    }
    String line = said.toString().trim();
    check(name, got == want && open.asked == openAsked && scores.asked == scoresAsked && line.contains(why),
        "frame " + got + " (want " + want + "), open-eye counts asked " + open.asked + " (want " + openAsked
            + "), scores asked " + scores.asked + " (want " + scoresAsked + "), said: " + line);
  }

  public static void main(String[] args) {
    // The scoring service fallback would decode files: every case here
    // either breaks the tie before the scores or gets them.
    choose("most faces wins alone", new int[] {5, 7, 6}, new Numbers(5, 0, 6), new Numbers(9, 1, 9), -1, 1, 0, 0,
        "the most faces (7)");
    choose("open eyes break a face-count tie", new int[] {7, 7, 6}, new Numbers(5, 6, 6), new Numbers(9, 1, 9), -1,
        1, 1, 0, "7 faces like 1 other frame(s), 6 with open eyes;");
    choose("open eyes of a frame outside the tie do not count", new int[] {7, 6, 7}, new Numbers(3, 7, 4),
        new Numbers(1, 1, 1), -1, 2, 1, 0, "4 with open eyes");
    choose("score breaks a tie in open eyes", new int[] {7, 7, 7}, new Numbers(6, 6, 5), new Numbers(10, 20, 30), -1,
        1, 1, 1, "6 with open eyes like 1 of them, the highest score (20)");
    choose("input order breaks a full tie", new int[] {4, 4}, new Numbers(2, 2), new Numbers(8, 8), -1, 0, 1, 1,
        "the highest score (8)");
    choose("failed open-eye counts go straight to the score", new int[] {7, 7}, new Numbers((int[]) null),
        new Numbers(3, 4), -1, 1, 1, 1, "7 faces like 1 other frame(s), the highest score (4)");
    choose("open-eye counts of the wrong length are passed over", new int[] {7, 7}, new Numbers(1, 2, 3),
        new Numbers(5, 4), -1, 0, 1, 1, "the highest score (5)");
    choose("--reference over everything", new int[] {7, 7, 3}, new Numbers(1, 1, 1), new Numbers(1, 1, 1), 2, 2, 0,
        0, "as --reference asks");
    choose("no face counts: the first frame", 3, null, new Numbers(1, 2, 3), new Numbers(1, 2, 3), -1, 0, 0, 0,
        "the first, face counts unavailable");
    choose("face counts of the wrong length: the first frame", 3, new int[] {1, 9}, new Numbers(1, 2, 3),
        new Numbers(1, 2, 3), -1, 0, 0, 0, "the first, face counts unavailable");
    System.out.println("done: " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}
