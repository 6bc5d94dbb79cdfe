import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_NativeJni;
import java.util.ArrayList;
import java.util.List;

/**
 * The failure messages the merge service sends through handleMsg, turned
 * into what the user reads: which frame, and whether it is damaged, of an
 * unsupported kind, too large or could not be opened; an analysis the
 * engine could not hold; a save that did not happen.
 */
final class NativeFailures {
  private static final int BAD_JPEG = 0x1001;
  private static final int JPEG_TOO_LARGE = 0x1002;
  private static final int UNSUPPORTED = 3;
  private static final int NO_MEMORY = 4;
  private static final int OPEN_INPUT = 4102;

  private final String[] paths;
  // order[k]: the input index of the service's frame k, once the reference
  // frame has moved to the front.
  private int[] order;
  private final List<String> frames = new ArrayList<>();
  private int processCode;
  private int saveCode;

  NativeFailures(String[] paths) {
    this.paths = paths;
  }

  synchronized void setOrder(int[] order) {
    this.order = order.clone();
  }

  synchronized void onMessage(int what, int arg1, int arg2, Object obj) {
    if (what == Kelvory_NativeJni.MSG_FRAME_FAILED) {
      int input = order != null && arg1 >= 0 && arg1 < order.length ? order[arg1] : arg1;
      String name = input >= 0 && input < paths.length ? paths[input] : obj instanceof String ? (String) obj : "?";
      frames.add(frameMessage(name, arg2));
    } else if (what == Kelvory_NativeJni.MSG_PROCESS_FAILED) {
      processCode = arg2;
    } else if (what == Kelvory_NativeJni.MSG_SAVE_FAILED) {
      saveCode = arg2;
    }
  }

  static String frameMessage(String name, int code) {
    switch (code) {
      case BAD_JPEG:
        return name + " is damaged (truncated or corrupt JPEG data)";
      case UNSUPPORTED:
        return name + " is an unsupported kind of JPEG (colour or grey, 8-bit, baseline or progressive only)";
      case JPEG_TOO_LARGE:
        return name + " is too large for the decoder";
      case NO_MEMORY:
        return name + " could not be decoded: out of memory";
      case OPEN_INPUT:
        return name + " cannot be opened";
      default:
        return name + " could not be read (code " + code + ")";
    }
  }

  /** Fails with every frame that could not be taken, or the analysis's failure. */
  synchronized void throwProcessFailure(int[] size) throws Groupshot.Failure {
    if (!frames.isEmpty()) {
      throw new Groupshot.Failure(3, String.join("\ngroupshot: ", frames));
    }
    if (processCode == NO_MEMORY) {
      throw new Groupshot.Failure(4, "the frames are too large for the merge engine: " + paths.length + " frames of "
          + size[0] + "x" + size[1] + " pixels do not fit in its memory; use fewer or smaller frames");
    }
    if (processCode != 0) {
      throw new Groupshot.Failure(4, "the analysis of the burst failed (code " + processCode + ")");
    }
  }

  synchronized void throwSaveFailure(String output) throws Groupshot.Failure {
    if (saveCode != 0) {
      throw new Groupshot.Failure(4, OutputFile.saveFailure(output, saveCode));
    }
  }
}
