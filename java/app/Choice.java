import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The --choose PERSON=FRAME choices: two whole numbers, a frame of the
 * burst and, once the persons are known, a person of it. A choice that
 * names nothing is refused with the valid range, never ignored.
 */
final class Choice {
  private static final Pattern FORM = Pattern.compile("(\\d{1,9})=(\\d{1,9})");

  private Choice() {}

  static void parse(String text, Map<Integer, Integer> into) throws Groupshot.Failure {
    Matcher m = FORM.matcher(text);
    if (!m.matches()) {
      throw new Groupshot.Failure(2, "--choose takes PERSON=FRAME (two whole numbers from 0), got " + text);
    }
    into.put(Integer.parseInt(m.group(1)), Integer.parseInt(m.group(2)));
  }

  static void checkFrames(Map<Integer, Integer> choose, int frames) throws Groupshot.Failure {
    for (Map.Entry<Integer, Integer> e : choose.entrySet()) {
      if (e.getValue() >= frames) {
        throw new Groupshot.Failure(2, "--choose " + e.getKey() + "=" + e.getValue() + ": FRAME must be 0 to "
            + (frames - 1) + " (" + frames + " frames)");
      }
    }
  }

  static void checkPersons(Map<Integer, Integer> choose, int persons) throws Groupshot.Failure {
    for (Map.Entry<Integer, Integer> e : choose.entrySet()) {
      if (e.getKey() >= persons) {
        throw new Groupshot.Failure(2, "--choose " + e.getKey() + "=" + e.getValue() + ": PERSON must be 0 to "
            + (persons - 1) + " (the burst has " + persons + " person" + (persons == 1 ? "" : "s") + ")");
      }
    }
  }
}
