import { OnboardingProvider } from "../onboarding/OnboardingProvider";
import { Shell } from "./Shell";

/** The main window's root: the shell under the first-run tour. */
export default function App() {
  return (
    <OnboardingProvider>
      <Shell />
    </OnboardingProvider>
  );
}
