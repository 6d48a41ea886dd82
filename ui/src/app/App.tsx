import { Shell } from "./Shell";

/** The main window's root. */
export default function App() {
  return <Shell />;
}
